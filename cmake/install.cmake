# What `cmake --install` and the Debian package put where: the two programs,
# the demo's data files, the desktop entry and icons, the manual pages, the
# AppStream metadata and the licence.
include(GNUInstallDirs)

set(KV_APP_ID org.kestrovan.Wubbular)
set(KV_INSTALLED_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/kvdemo)
set(KV_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS kvdemo kvdemo-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(TRANSFORM KV_DATA_FILES PREPEND ${KV_DEMO_DIR}/ OUTPUT_VARIABLE KV_DATA_PATHS)
install(FILES ${KV_DATA_PATHS} DESTINATION ${CMAKE_INSTALL_DATADIR}/kvdemo)
install(FILES packaging/${KV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Manual pages and the Debian changelog, gzipped as Debian has them.
find_program(KV_GZIP gzip REQUIRED)
set(KV_GZIPPED "")
foreach(page kvdemo.6 kvdemo-capture.6 changelog)
  set(source ${CMAKE_SOURCE_DIR}/packaging/${page})
  if(page STREQUAL "changelog")
    set(source ${CMAKE_SOURCE_DIR}/packaging/changelog.in)
  endif()
  configure_file(${source} ${KV_PACKAGING_OUT}/${page} @ONLY)
  add_custom_command(
    OUTPUT ${KV_PACKAGING_OUT}/${page}.gz
    COMMAND ${KV_GZIP} -9nkf ${KV_PACKAGING_OUT}/${page}
    DEPENDS ${KV_PACKAGING_OUT}/${page}
    VERBATIM)
  list(APPEND KV_GZIPPED ${KV_PACKAGING_OUT}/${page}.gz)
endforeach()
add_custom_target(kv-packaging ALL DEPENDS ${KV_GZIPPED})
install(FILES ${KV_PACKAGING_OUT}/kvdemo.6.gz ${KV_PACKAGING_OUT}/kvdemo-capture.6.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The project's one web address, for the metainfo and the package. It has
# none yet, so none is named unless given here.
set(KV_HOMEPAGE "" CACHE STRING "The project's web address (https://...), empty when it has none")
function(kv_write_metainfo)
  set(TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/${KV_APP_ID}.metainfo.xml)
  set(OUTPUT ${KV_PACKAGING_OUT}/${KV_APP_ID}.metainfo.xml)
  set(VERSION ${PROJECT_VERSION})
  set(HOMEPAGE ${KV_HOMEPAGE})
  set(MOMENTS ${CMAKE_SOURCE_DIR}/docs/stills/moments.txt)
  include(${CMAKE_SOURCE_DIR}/cmake/metainfo.cmake)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MOMENTS})
endfunction()
kv_write_metainfo()
install(FILES ${KV_PACKAGING_OUT}/${KV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/copyright ${KV_PACKAGING_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package (./kv package): CPack over the same install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvdemo)
set(CPACK_PACKAGE_VENDOR Kestrovan)
set(CPACK_PACKAGE_CONTACT "Kestrovan <dev@kestrovan.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1990s PC demo on a virtual PC of its own")
# The long description below the summary; CPack indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Wubbular demo by Kestrovan: a boot line, a German sound setup menu in
text mode, then a show of VGA effects and pictures to tracker music, on a
small virtual PC with its VGA card, keyboard and sound card. kvdemo shows it
in a window with sound; kvdemo-capture plays it in virtual time to files
(timeline, frames, pictures, WAV and film).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's section games holds programs in /usr/games: the package ./kv
# package builds (CMAKE_INSTALL_BINDIR=games) is one of them.
if(CMAKE_INSTALL_BINDIR STREQUAL "games")
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
else()
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
endif()
if(KV_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KV_HOMEPAGE})
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
