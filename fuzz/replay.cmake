# Each fuzz target once over its seeds and regression fixtures, in the normal
# build and without libFuzzer: the replay main feeds every file to the
# target's own entry, so its checks run under CTest (and under the sanitizer
# stages) on every change. Included from tests/CMakeLists.txt.
set(KV_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set(KV_FUZZ_BUILT_picture_fuzz ${KV_DATA_PICTURES})
set(KV_FUZZ_BUILT_overlay_fuzz ${KV_DATA_OVERLAY})
set(KV_FUZZ_BUILT_module_fuzz ${KV_DATA_TUNES})
# The small hand-made seeds, written by the build.
set(KV_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/fuzz-seeds)
add_custom_command(OUTPUT ${KV_FUZZ_SEEDS}/stamp
  COMMAND ${KV_SYSTEM_PYTHON} ${KV_FUZZ_DIR}/make_seeds.py ${KV_FUZZ_SEEDS}
  COMMAND ${CMAKE_COMMAND} -E touch ${KV_FUZZ_SEEDS}/stamp
  DEPENDS ${KV_FUZZ_DIR}/make_seeds.py
  COMMENT "Writing the fuzz targets' hand-made seeds")
add_custom_target(kvfuzz_seeds ALL DEPENDS ${KV_FUZZ_SEEDS}/stamp)
foreach(name picture_fuzz overlay_fuzz module_fuzz)
  add_executable(${name}_replay ${KV_FUZZ_DIR}/${name}.cpp ${KV_FUZZ_DIR}/replay_main.cpp)
  target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests)  # the tiny test module
  target_link_libraries(${name}_replay PRIVATE kvcore)
  set(inputs "")
  if(NOT name STREQUAL overlay_fuzz)
    list(APPEND inputs ${KV_FUZZ_SEEDS}/${name})
  endif()
  if(EXISTS ${KV_FUZZ_DIR}/regressions/${name})
    list(APPEND inputs ${KV_FUZZ_DIR}/regressions/${name})
  endif()
  set(built ${KV_FUZZ_BUILT_${name}})
  list(TRANSFORM built PREPEND ${KV_DEMO_DIR}/)
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${inputs} --cuts ${built})
endforeach()
