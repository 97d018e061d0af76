// A manager on an in-memory network with one HTTP listener on port 80, driven from the test
// thread: a client writes raw bytes, the manager is polled, and the client reads what came back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net_engine/net_engine.h"
#include "net_engine/net_memory_socket.h"

struct EngineFixture {
    using Handler = std::function<void(NetConn*, NetEvent, void*)>;

    NetMemoryNetwork* net;
    NetMgr* mgr;
    Handler handler;
    std::vector<std::string> events;  // "H /uri", "M /uri body", "W text", "C", ...

    explicit EngineFixture(Handler on_event, const NetLimits& limits = kNetLimitsDefault)
        : handler(std::move(on_event)) {
        net = net_memory_network_alloc();
        NetSocketTransport transport = net_memory_network_transport(net);
        mgr = net_mgr_alloc(&transport, &limits);
        net_http_listen(mgr, "http://0.0.0.0:80", dispatch, this);
    }
    ~EngineFixture() {
        net_mgr_free(mgr);
        net_memory_network_free(net);
    }

    static void dispatch(NetConn* c, NetEvent event, void* data) {
        auto* self = static_cast<EngineFixture*>(c->fn_data);
        auto* hm = static_cast<NetHttpMessage*>(data);
        switch (event) {
            case NetEventHttpHeaders:
                self->events.push_back("H " + std::string(hm->uri.ptr, hm->uri.len));
                break;
            case NetEventHttpMessage:
                self->events.push_back("M " + std::string(hm->uri.ptr, hm->uri.len) + " " +
                                       std::string(hm->body.ptr, hm->body.len));
                break;
            case NetEventClose:
                if (!c->is_listening) self->events.push_back("C");
                break;
            default:
                break;
        }
        if (self->handler) self->handler(c, event, data);
    }

    int connect(const uint8_t ip[4] = kWifiPeer) { return net_memory_client_connect(net, ip, 80); }
    void write(int fd, const std::string& bytes) { net_memory_client_write(net, fd, bytes.data(), bytes.size()); }
    void pump(int rounds = 8) {
        for (int i = 0; i < rounds; i++) net_mgr_poll(mgr, 0);
    }
    // Everything the device sent so far; `closed` tells whether the stream ended.
    std::string read(int fd, bool* closed = nullptr) {
        pump();
        std::string out;
        char buffer[4096];
        for (;;) {
            long n = net_memory_client_read(net, fd, buffer, sizeof(buffer), 0);
            if (n > 0) {
                out.append(buffer, size_t(n));
                pump(2);
                continue;
            }
            if (closed != nullptr) *closed = n == 0;
            return out;
        }
    }

    static constexpr uint8_t kWifiPeer[4] = {192, 168, 1, 50};
};

// Replies "<status> <method> <uri>?<query> <body>" to every whole request.
inline void echo_reply(NetConn* c, NetEvent event, void* data) {
    if (event != NetEventHttpMessage) return;
    auto* hm = static_cast<NetHttpMessage*>(data);
    net_http_reply(c, 200, nullptr, "%.*s %.*s?%.*s %.*s", int(hm->method.len), hm->method.ptr, int(hm->uri.len),
                   hm->uri.ptr, int(hm->query.len), hm->query.ptr, int(hm->body.len), hm->body.ptr);
}
