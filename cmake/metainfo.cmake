# Writes the AppStream metainfo from its template. Included by
# cmake/install.cmake, and run by the desktop test with other values:
#   cmake -DTEMPLATE=... -DOUTPUT=... -DVERSION=... -DHOMEPAGE=... -DMOMENTS=... -P metainfo.cmake
# HOMEPAGE, the project's web address, may be empty (the project has none
# yet): then the metainfo names no address and no screenshots, as these must
# be web addresses. With one, the homepage and the stills of docs/stills
# (MOMENTS is its moments.txt) published as HOMEPAGE/stills/NAME.png.
cmake_policy(VERSION 3.25)
set(KV_METAINFO_SCREENSHOTS 01-menu 04-title 06-slide-1 09-plasma-1 11-lines-1 14-sine-curtain 15-credits)

set(KV_METAINFO_WEB "")
if(HOMEPAGE)
  string(REGEX REPLACE "/+$" "" home "${HOMEPAGE}")
  string(APPEND KV_METAINFO_WEB "  <url type=\"homepage\">${home}/</url>\n  <screenshots>\n")
  file(STRINGS ${MOMENTS} moments)
  foreach(line ${moments})
    # "MS NAME CAPTION"
    if(NOT line MATCHES "^[0-9]+ ([^ ]+) (.*)$")
      message(FATAL_ERROR "${MOMENTS}: not a moment: ${line}")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(REGEX REPLACE "\\.$" "" caption "${CMAKE_MATCH_2}")
    if(name IN_LIST KV_METAINFO_SCREENSHOTS)
      set(type "")
      if(name STREQUAL "01-menu")
        set(type " type=\"default\"")
      endif()
      string(APPEND KV_METAINFO_WEB "    <screenshot${type}>\n      <caption>${caption}</caption>\n"
                                    "      <image>${home}/stills/${name}.png</image>\n    </screenshot>\n")
    endif()
  endforeach()
  string(APPEND KV_METAINFO_WEB "  </screenshots>\n")
endif()
set(PROJECT_VERSION ${VERSION})
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
