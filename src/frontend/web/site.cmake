# From the native build: the page, built by emscripten in a build folder of
# its own (web-build) from the font table and data files made here, into
# build/web. On when emscripten is installed; sanitizer and fuzz builds leave it out.
find_program(KV_EMCMAKE emcmake)
if(KV_EMCMAKE AND NOT KV_SANITIZE AND NOT KV_FUZZ)
  set(KV_BUILD_WEB_DEFAULT ON)
else()
  set(KV_BUILD_WEB_DEFAULT OFF)
endif()
option(KV_BUILD_WEB "Build the web page (needs emscripten)" ${KV_BUILD_WEB_DEFAULT})
if(KV_BUILD_WEB)
  add_custom_target(web ALL
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/web-build.sh ${CMAKE_BINARY_DIR}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Building the web page"
    USES_TERMINAL  # its steps show as they go, not all at once when it is done
    VERBATIM)
  add_dependencies(web kv-vga-font pictures kvtunes_files kv-overlay kv-crt-shader-js)
endif()
