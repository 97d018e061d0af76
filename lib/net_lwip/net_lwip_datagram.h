// The datagram transport over the device's IP stack (lwIP UDP sockets, DNS through lwIP's
// resolver).
#pragma once

#include "net_engine/net_datagram.h"

#ifdef __cplusplus
extern "C" {
#endif

// Waits until the IP stack runs (opens record "network") and readies the calling thread for its
// socket calls; the transport is then used by that thread only. The caller closes the record when
// it is done with the transport.
NetDatagramTransport net_lwip_datagram_transport(void);

#ifdef __cplusplus
}
#endif
