# Compiler settings shared by every target of the project.

# Compilation is cached (several checkouts of the tree share one cache: paths are made relative).
find_program(ORVEX_CCACHE ccache)
if(ORVEX_CCACHE)
  set(ORVEX_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_MAXSIZE=8G ${ORVEX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ORVEX_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVEX_CCACHE_LAUNCHER})
endif()
add_compile_options(-Wall -Wextra -Wshadow -Wno-unused-parameter -Wno-missing-field-initializers)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
if(ORVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # With the sanitizers' instrumentation GCC 12 sees std::regex's inner std::function objects as
  # possibly uninitialised (inside libstdc++'s own headers); the release build keeps the check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
