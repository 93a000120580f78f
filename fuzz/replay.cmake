# Each fuzz target once over its seeds and regression fixtures, in the normal
# build and without libFuzzer: the replay main feeds every file to the
# target's own entry, so its checks run under CTest (and under the sanitizer
# stages) on every change. Included from tests/CMakeLists.txt.
set(KV_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set(KV_FUZZ_BUILT_picture_fuzz wubbular.kvg tandor1.kvg tandor2.kvg tandor3.kvg credits.kvg)
set(KV_FUZZ_BUILT_overlay_fuzz goldplay.ovl)
set(KV_FUZZ_BUILT_module_fuzz KVDEMO5.MOD KV5.MOD)
foreach(name picture_fuzz overlay_fuzz module_fuzz)
  add_executable(${name}_replay ${KV_FUZZ_DIR}/${name}.cpp ${KV_FUZZ_DIR}/replay_main.cpp)
  target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests)  # the tiny test module
  target_link_libraries(${name}_replay PRIVATE kvcore)
  set(inputs "")
  foreach(dir seeds regressions)
    if(EXISTS ${KV_FUZZ_DIR}/${dir}/${name})
      list(APPEND inputs ${KV_FUZZ_DIR}/${dir}/${name})
    endif()
  endforeach()
  set(built ${KV_FUZZ_BUILT_${name}})
  list(TRANSFORM built PREPEND ${KV_DEMO_DIR}/)
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${inputs} --cuts ${built})
endforeach()
