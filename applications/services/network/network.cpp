// Network start-up: the TCP/IP thread runs before anything may open record "network".
#include "network/network.h"

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "lwip/tcpip.h"

namespace {

constexpr const char* kTag = "Network";

void tcpip_ready(void* context) { dexi_semaphore_release(static_cast<DexiSemaphore*>(context)); }

}  // namespace

// Test images add servers of their own with a definition of this; the device's image has none.
extern "C" __attribute__((weak)) void network_test_servers_start(void) {}

void network_on_system_start(void) {
    DexiSemaphore* ready = dexi_semaphore_alloc(1, 0);
    tcpip_init(tcpip_ready, ready);
    dexi_check(dexi_semaphore_acquire(ready, DexiWaitForever) == DexiStatusOk);
    dexi_semaphore_free(ready);
    dexi_log_print_format(DexiLogLevelDebug, kTag, "TCP/IP stack running");
    dexi_record_create(RECORD_NETWORK, nullptr);
    network_test_servers_start();
}

void network_init_current_thread(void) { LWIP_NETCONN_THREAD_SEM_ALLOC(); }

void network_deinit_current_thread(void) { LWIP_NETCONN_THREAD_SEM_FREE(); }
