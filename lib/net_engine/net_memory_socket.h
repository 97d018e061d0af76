// An in-memory network behind the engine's transport table: listeners by port, stream pairs with
// bounded buffers (so a slow reader holds a fast writer back), datagram wakers. Tests connect to
// a device's listeners from any address they choose and read and write raw bytes, waiting on
// kernel objects, so the whole exchange runs in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_engine/net_socket.h"

struct NetMemoryNetwork;

#ifdef __cplusplus
extern "C" {
#endif

NetMemoryNetwork* net_memory_network_alloc(void);
void net_memory_network_free(NetMemoryNetwork* net);
// The device side: connections it opens come from 127.0.0.1.
NetSocketTransport net_memory_network_transport(NetMemoryNetwork* net);

// Test clients. connect gives a handle or -1 when nothing listens on the port.
int net_memory_client_connect(NetMemoryNetwork* net, const uint8_t from_ip[4], uint16_t port);
// Writes everything, waiting while the peer's buffer is full; false once the peer is gone.
bool net_memory_client_write(NetMemoryNetwork* net, int fd, const void* data, size_t size);
// Bytes read (at least one), 0 at the end of the stream, -1 when nothing came within the time-out.
long net_memory_client_read(NetMemoryNetwork* net, int fd, void* buffer, size_t size, uint32_t timeout_ms);
void net_memory_client_close(NetMemoryNetwork* net, int fd);
// The client end's own address and port, as the listener sees it as the peer.
NetAddr net_memory_client_address(NetMemoryNetwork* net, int fd);

#ifdef __cplusplus
}
#endif
