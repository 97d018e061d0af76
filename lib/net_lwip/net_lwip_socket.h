// The engine's transport over the device's IP stack (lwIP sockets).
#pragma once

#include "net_engine/net_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

// Waits until the IP stack runs (record "network") and readies the calling thread for its socket
// calls; the transport is then used by that thread, and wake-ups may come from any thread.
NetSocketTransport net_lwip_transport(void);

#ifdef __cplusplus
}
#endif
