# A static libopenmpt from its source tree (Debian's source package, which
# scripts/libopenmpt-source.sh unpacks), for the builds that cannot link
# Debian's binary one: the web page's and the instrumented fuzz build's.
# Its own code: C++17, and no part in this project's warning policy.
#   kv_libopenmpt_library(TARGET SOURCE_TREE)   sets KV_MPT_SOURCES too
function(kv_libopenmpt_library target mpt)
  if(NOT EXISTS "${mpt}/libopenmpt/libopenmpt.hpp")
    message(FATAL_ERROR "KV_LIBOPENMPT_SOURCE must name libopenmpt's source tree (scripts/libopenmpt-source.sh)")
  endif()
  file(GLOB sources
    ${mpt}/common/*.cpp ${mpt}/soundlib/*.cpp ${mpt}/soundlib/plugins/*.cpp
    ${mpt}/soundlib/plugins/dmo/*.cpp ${mpt}/sounddsp/*.cpp)
  list(APPEND sources
    ${mpt}/libopenmpt/libopenmpt_c.cpp ${mpt}/libopenmpt/libopenmpt_cxx.cpp
    ${mpt}/libopenmpt/libopenmpt_impl.cpp ${mpt}/libopenmpt/libopenmpt_ext_impl.cpp)
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17)
  target_compile_definitions(${target} PRIVATE LIBOPENMPT_BUILD)
  target_include_directories(${target} PRIVATE ${mpt}/src ${mpt}/common ${mpt}/build/svn_version PUBLIC ${mpt})
  target_compile_options(${target} PRIVATE -w)
  set(KV_MPT_SOURCES ${sources} PARENT_SCOPE)
endfunction()
