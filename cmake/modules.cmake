# Helpers that give every module the same shape: sources in the module's folder, tests beside them
# in tests/*_test.cpp, one test program per module.

# orvex_module_tests(<module target> [BARE] [LIBS extra...])
# Builds tests/*_test.cpp of the calling folder into one GoogleTest program registered with CTest.
# BARE leaves out the firmware test harness (for the layers below the core runtime).
function(orvex_module_tests module)
  cmake_parse_arguments(ARG "BARE" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT test_sources)
    return()
  endif()
  set(name ${module}_tests)
  add_executable(${name} ${test_sources})
  target_link_libraries(${name} PRIVATE ${module} ${ARG_LIBS} orvex_test_main GTest::gtest GTest::gmock)
  if(NOT ARG_BARE)
    target_link_libraries(${name} PRIVATE firmware_test_support)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
