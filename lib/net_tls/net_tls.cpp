// TLS client transport (being built): every connect fails until the handshake is in.
#include "net_tls/net_tls.h"

#include <cstdlib>

#include "dexi/core/log.h"

namespace {

constexpr const char* kTag = "NetTls";

struct TlsTransport {
    NetSocketTransport self;
    NetSocketTransport inner;
};

TlsTransport* from(void* ctx) { return static_cast<TlsTransport*>(ctx); }

int tls_listen(void*, const NetAddr*, int) { return -1; }
int tls_accept(void*, int, NetAddr*) { return static_cast<int>(NetIoError); }
int tls_connect(void*, const NetAddr*) {
    dexi_log_print_format(DexiLogLevelError, kTag, "TLS not available");
    return -1;
}
int tls_connect_result(void*, int) { return static_cast<int>(NetIoError); }
long tls_recv(void*, int, void*, size_t) { return NetIoError; }
long tls_send(void*, int, const void*, size_t) { return NetIoError; }
void tls_close(void* ctx, int fd) { from(ctx)->inner.ops->close(from(ctx)->inner.ctx, fd); }
int tls_poll(void* ctx, NetPollItem* items, size_t count, uint32_t timeout_ms) {
    return from(ctx)->inner.ops->poll(from(ctx)->inner.ctx, items, count, timeout_ms);
}
int tls_waker_open(void* ctx) { return from(ctx)->inner.ops->waker_open(from(ctx)->inner.ctx); }
bool tls_waker_send(void* ctx, int fd, const void* data, size_t size) {
    return from(ctx)->inner.ops->waker_send(from(ctx)->inner.ctx, fd, data, size);
}

constexpr NetSocketOps kOps = {tls_listen, tls_accept,    tls_connect,   tls_connect_result, tls_recv,
                               tls_send,   tls_close,     tls_poll,      tls_waker_open,     tls_waker_send};

}  // namespace

NetSocketTransport* net_tls_transport_alloc(const NetSocketTransport* inner, const NetTlsConfig*) {
    auto* t = static_cast<TlsTransport*>(calloc(1, sizeof(TlsTransport)));
    t->inner = *inner;
    t->self = {&kOps, t};
    return &t->self;
}

void net_tls_transport_free(NetSocketTransport* transport) { free(transport->ctx); }
