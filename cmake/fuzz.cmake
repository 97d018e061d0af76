# Fuzz targets: libFuzzer programs (clang) for every parser of outside input, built in the "fuzz"
# flavour (scripts/build fuzz) and run for a bounded time by the test script's sanitizer pass.
#
# orvex_fuzz_target(<name> SOURCES <files...> [LIBS <libraries...>] [CORPUS <folder>])
# SOURCES are compiled with coverage instrumentation: list the fuzzer's own source and the parser
# sources it exercises, and link their dependencies (never the module that holds those parsers
# again) through LIBS. CORPUS is the folder of crafted seed cases (kept in the repository); the run
# starts from a copy of it, so findings never land in the tree. The test is labelled "fuzz".

set(ORVEX_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
if(ORVEX_FUZZ)
  add_custom_target(fuzz_targets)
endif()

function(orvex_fuzz_target name)
  if(NOT ORVEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_dependencies(fuzz_targets ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(seeds "")
  if(ARG_CORPUS)
    set(seeds ${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DSEEDS=${seeds} -DWORK=${work}
                   -DSECONDS=${ORVEX_FUZZ_SECONDS} -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
