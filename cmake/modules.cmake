# Helpers that give every module the same shape: sources in the module's folder, tests beside them
# in tests/*_test.cpp, one test program per module.

# orvex_module_tests(<module target> [BARE] [LIBS extra...])
# Builds tests/*_test.cpp of the calling folder into one GoogleTest program registered with CTest.
# BARE leaves out the firmware test harness (for the layers below the core runtime).
function(orvex_module_tests module)
  cmake_parse_arguments(ARG "BARE" "" "LIBS" ${ARGN})
  if(ORVEX_FUZZ)
    return()  # the fuzz flavour builds fuzz targets only
  endif()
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
  # A module may set ORVEX_TEST_ENVIRONMENT (NAME=VALUE) for its tests' processes.
  set(properties TIMEOUT 300)
  if(ORVEX_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ORVEX_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${properties})
endfunction()

# orvex_firmware_module(<target> [SOURCES_GLOB_IN <dir>] [LIBS deps...])
# Declares a firmware library (a service, an application or a shared library) built from the *.cpp
# files of the calling folder. Its headers are included as "<folder name>/<file>.h" (the parent
# folder is on the include path). The image links every module declared this way.
function(orvex_firmware_module target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_include_directories(${target} PUBLIC ${parent})
  target_link_libraries(${target} PUBLIC dexi_core dexi_hal ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORVEX_FIRMWARE_MODULES ${target})
  orvex_module_tests(${target})
endfunction()

# Adds every direct subfolder of `dir` that has a CMakeLists.txt.
function(orvex_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
