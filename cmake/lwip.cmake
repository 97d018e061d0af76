# lwIP, the device's TCP/IP stack, from the source of Debian's lwip package. scripts/setup unpacks
# it into build/deps/lwip (scripts/fetch_lwip); a configure that finds it missing fetches it too.
# Its source never enters the repository: only the port (lwipopts.h, arch/, sys_arch) lives here.

set(ORVEX_LWIP_DIR ${PROJECT_SOURCE_DIR}/build/deps/lwip CACHE PATH "Unpacked source of Debian's lwip package")

# orvex_lwip_library(<target> <port dir>)
# The stack's core, IPv4, sequential and socket interfaces, Ethernet, mDNS responder and the
# throughput-test server, with the port's sys_arch sources.
function(orvex_lwip_library target port_dir)
  if(NOT EXISTS ${ORVEX_LWIP_DIR}/src/Filelists.cmake)
    message(STATUS "lwIP source missing: running scripts/fetch_lwip")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch_lwip ${ORVEX_LWIP_DIR}
                    RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
      message(FATAL_ERROR "lwIP source could not be fetched (run scripts/setup)")
    endif()
  endif()
  set(LWIP_DIR ${ORVEX_LWIP_DIR})
  include(${ORVEX_LWIP_DIR}/src/Filelists.cmake)
  set(stack_sources ${lwipcore_SRCS} ${lwipcore4_SRCS} ${lwipapi_SRCS}
      ${LWIP_DIR}/src/netif/ethernet.c ${lwipmdns_SRCS} ${lwipiperf_SRCS})
  # Third-party code: built as it comes, its warnings are not ours to fix.
  set_source_files_properties(${stack_sources} PROPERTIES COMPILE_OPTIONS "-w")
  file(GLOB port_sources CONFIGURE_DEPENDS ${port_dir}/*.cpp)
  add_library(${target} STATIC ${stack_sources} ${port_sources})
  target_include_directories(${target} PUBLIC ${port_dir} ${LWIP_DIR}/src/include)
  target_link_libraries(${target} PUBLIC dexi_core)
endfunction()
