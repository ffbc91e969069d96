# The fuzz targets' entry functions, linked with a small driver instead of
# libFuzzer: ctest replays every kept crash input (fuzz/regressions/<target>)
# and every seed (fuzz/corpus/<target>) through them. Included by the test
# build and by the fuzz build. The targets read their movie from a memory
# file (memfd_create, /proc/self/fd), so this is for Linux only.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
set(KINOBEX_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)
foreach(target header play decoder)
  add_executable(kinobex_replay_${target} ${KINOBEX_FUZZ_DIR}/fuzz_${target}.cpp ${KINOBEX_FUZZ_DIR}/replay_main.cpp)
  target_include_directories(kinobex_replay_${target} PRIVATE ${KINOBEX_FUZZ_DIR})
  target_link_libraries(kinobex_replay_${target} PRIVATE kinobex_static kinobex_sc kinobex_ec)
  if(KINOBEX_FUZZ)
    # The library objects carry the fuzzer's coverage hooks: link its runtime, not its main.
    target_compile_options(kinobex_replay_${target} PRIVATE -fsanitize=fuzzer-no-link ${KINOBEX_FUZZ_SANITIZE})
    target_link_options(kinobex_replay_${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
  add_test(NAME fuzz_replay_${target}
    COMMAND kinobex_replay_${target} ${KINOBEX_FUZZ_DIR}/regressions/${target} ${KINOBEX_FUZZ_DIR}/corpus/${target})
endforeach()
