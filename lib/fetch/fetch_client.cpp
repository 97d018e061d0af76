// The fetch client's thread and its connection handler. Everything here runs in the
// "FetchClient" thread except the setters, fetch_client_run and fetch_client_forced_done (which
// only sets an atomic flag the thread polls).
#include "fetch/fetch_client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/thread.h"
#include "net_engine/net_engine.h"
#include "net_lwip/net_lwip_datagram.h"
#include "net_lwip/net_lwip_socket.h"
#include "net_tls/net_tls.h"
#include "network/network.h"
#include "storage/storage.h"

namespace {

constexpr const char* kTag = "FetchClient";
constexpr const char* kCaBundlePath = "/ext/apps_assets/ca/cacert.pem";
constexpr uint32_t kPollMs = 100;
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36";

}  // namespace

struct FetchClient {
    DexiThread* thread;
    DexiSemaphore* done_poll_semaphore;
    DexiSemaphore* is_processing_semaphore;
    DexiString* url;
    FetchUrl target;
    FetchClientStatus status;
    uint32_t started_raw_ticks;
    uint32_t started_download_ticks;
    size_t delta_received_bytes;
    uint32_t count_receive_packets;
    uint32_t activity_deadline;  // tick
    std::atomic<bool> exit;
    bool head_received;   // a 200 head was taken over
    bool failed;          // the error callback was called for this run
    bool complete;        // every announced byte arrived
    bool has_length;
    FetchClientCallbackRawData callback_raw_data;
    FetchClientCallbackHeader callback_header;
    FetchClientCallbackError callback_error;
    FetchClientCallbackStatus callback_status;
    void* context;
};

namespace {

void report_error(FetchClient* client, const char* text) {
    if (client->failed) return;  // the first cause is the one that counts
    client->failed = true;
    DEXI_LOG_D(kTag, "Error: %s", text);
    if (client->callback_error != nullptr) client->callback_error(text, client->context);
}

void report_status(FetchClient* client) {
    if (client->callback_status != nullptr) client->callback_status(client->status, client->context);
}

uint32_t speed_since(size_t bytes, uint32_t since) {
    const double seconds = double(dexi_get_tick() - since + 1) / double(dexi_kernel_get_tick_frequency());
    return uint32_t(double(bytes) / seconds);
}

void restart_inactivity(FetchClient* client) {
    client->activity_deadline = dexi_get_tick() + kFetchClientInactivityMs;
}

void send_request(FetchClient* client, NetConn* c) {
    net_printf(c, "GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\nAccept: */*\r\n\r\n", client->target.target,
               client->target.host, kUserAgent);
}

void on_head(FetchClient* client, NetConn* c, NetHttpMessage* hm) {
    if (client->callback_header != nullptr) {
        client->callback_header(reinterpret_cast<const uint8_t*>(hm->head.ptr), hm->head.len, client->context);
    }
    FetchResponseHead head;
    if (!fetch_response_head_parse(hm->head.ptr, hm->head.len, &head)) {
        report_error(client, "Malformed response head");
        c->is_closing = true;
        return;
    }
    if (head.status != 200) {
        char text[48];
        snprintf(text, sizeof text, "HTTP status %d", head.status);
        report_error(client, text);
        c->is_closing = true;
        return;
    }
    client->head_received = true;
    client->has_length = head.has_length;
    client->status.total_download_size = head.has_length ? size_t(head.content_length) : 0;
    client->started_raw_ticks = client->started_download_ticks = dexi_get_tick();
    restart_inactivity(client);
    net_http_consume_head(c, hm);
    net_http_detach(c);
    if (head.has_length && head.content_length == 0) {
        client->complete = true;
        c->is_closing = true;
    }
}

void on_body(FetchClient* client, NetConn* c) {
    size_t size = c->recv.len;
    if (client->has_length) {
        const size_t left = client->status.total_download_size - client->status.received_download_size;
        if (size > left) size = left;  // bytes past the announced end are no part of the body
    }
    restart_inactivity(client);
    if (size > 0) {
        client->status.received_download_size += size;
        client->delta_received_bytes += size;
        if (++client->count_receive_packets % kFetchClientSpeedSampleChunks == 0) {
            client->status.speed_bytes_per_sec = speed_since(client->delta_received_bytes, client->started_raw_ticks);
            client->started_raw_ticks = dexi_get_tick();
            report_status(client);
            client->delta_received_bytes = 0;
        }
        if (client->callback_raw_data != nullptr) client->callback_raw_data(c->recv.buf, size, client->context);
    }
    c->recv.len = 0;
    if (client->has_length && client->status.received_download_size == client->status.total_download_size) {
        client->complete = true;
        c->is_closing = true;
    }
}

void on_close(FetchClient* client) {
    if (client->head_received) {
        client->status.speed_bytes_per_sec = speed_since(client->status.received_download_size,
                                                         client->started_download_ticks);
        report_status(client);
        if (client->has_length && !client->complete && !client->exit) {
            char text[96];
            snprintf(text, sizeof text, "Body cut short: %zu of %zu bytes", client->status.received_download_size,
                     client->status.total_download_size);
            report_error(client, text);
        }
    } else if (!client->exit) {
        report_error(client, "Connection closed before a response");
    }
    dexi_semaphore_release(client->done_poll_semaphore);
}

void handler(NetConn* c, NetEvent event, void* data) {
    auto* client = static_cast<FetchClient*>(c->fn_data);
    switch (event) {
    case NetEventConnect:
        send_request(client, c);
        restart_inactivity(client);
        break;
    case NetEventHttpHeaders:
        on_head(client, c, static_cast<NetHttpMessage*>(data));
        break;
    case NetEventRead:
        if (!c->is_http && client->head_received && !c->is_closing) on_body(client, c);
        break;
    case NetEventError:
        report_error(client, static_cast<const char*>(data));
        break;
    case NetEventClose:
        on_close(client);
        break;
    default:
        break;
    }
}

// The CA bundle an HTTPS download trusts: it must be there and hold something.
bool ca_bundle_is_readable() {
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    FileInfo info{};
    const bool readable = storage_common_stat(storage, kCaBundlePath, &info) == FSE_OK && !file_info_is_dir(&info) &&
                          info.size > 0;
    dexi_record_close(RECORD_STORAGE);
    return readable;
}

// The transports of one download: the device's IP stack, and TLS over it for "https://", whose
// server must present a chain to the CA bundle that names the URL's host.
struct Transports {
    NetSocketTransport plain;
    NetSocketTransport* tls;
};

bool open_transport(const FetchUrl& url, Transports* transports, const char** problem) {
    transports->plain = net_lwip_transport();
    transports->tls = nullptr;
    if (!url.secure) return true;
    if (!ca_bundle_is_readable()) {
        *problem = "Failed to read CA certificate bundle";
        return false;
    }
    const NetTlsConfig config{url.host, nullptr, kCaBundlePath, false};
    transports->tls = net_tls_transport_alloc(&transports->plain, &config);
    return true;
}

void close_transport(Transports* transports) {
    if (transports->tls != nullptr) net_tls_transport_free(transports->tls);
    network_deinit_current_thread();
    dexi_record_close(RECORD_NETWORK);
}

// The host as an address: dotted quads as they are, names through the device's DNS client.
bool resolve(const char* host, char* address, size_t size) {
    NetAddr addr{};
    const NetDatagramTransport resolver = net_lwip_datagram_transport();
    const bool resolved = resolver.ops->resolve(resolver.ctx, strcmp(host, "localhost") == 0 ? "127.0.0.1" : host, &addr);
    dexi_record_close(RECORD_NETWORK);  // the datagram transport's own opening of the record
    if (!resolved) return false;
    snprintf(address, size, "%u.%u.%u.%u", addr.ip[0], addr.ip[1], addr.ip[2], addr.ip[3]);
    return true;
}

void run_transfer(FetchClient* client, NetMgr* mgr) {
    char host[20];
    if (!resolve(client->target.host, host, sizeof host)) {
        report_error(client, "Cannot resolve the host");
        return;
    }
    char address[48];
    snprintf(address, sizeof address, "tcp://%s:%u", host, client->target.port);
    NetConn* c = net_http_connect(mgr, address, handler, client);
    if (c == nullptr) {
        report_error(client, "Cannot connect");
        return;
    }
    restart_inactivity(client);
    for (;;) {
        if (dexi_semaphore_acquire(client->done_poll_semaphore, 0) == DexiStatusOk) return;
        if (int32_t(dexi_get_tick() - client->activity_deadline) >= 0) break;
        if (client->exit) c->is_closing = true;
        net_mgr_poll(mgr, kPollMs);
    }
    report_error(client, "Inactivity timeout");
    c->is_closing = true;
}

int32_t client_thread(void* context) {
    auto* client = static_cast<FetchClient*>(context);
    dexi_check(dexi_semaphore_acquire(client->done_poll_semaphore, DexiWaitForever) == DexiStatusOk);
    const char* problem = nullptr;
    Transports transports{};
    if (!fetch_url_parse(dexi_string_get_cstr(client->url), &client->target)) {
        report_error(client, "Invalid URL");
    } else if (!open_transport(client->target, &transports, &problem)) {
        report_error(client, problem);
        close_transport(&transports);
    } else {
        NetMgr* mgr = net_mgr_alloc(transports.tls != nullptr ? transports.tls : &transports.plain, &kNetLimitsDefault);
        run_transfer(client, mgr);
        net_mgr_free(mgr);  // closes what is left; its close event releases the poll semaphore
        dexi_semaphore_acquire(client->done_poll_semaphore, 0);
        close_transport(&transports);
    }
    dexi_semaphore_release(client->done_poll_semaphore);
    return 0;
}

void client_thread_state(DexiThread* thread, DexiThreadState state, void* context) {
    if (state != DexiThreadStateStopped) return;
    auto* client = static_cast<FetchClient*>(context);
    dexi_thread_free(thread);
    client->thread = nullptr;
    dexi_semaphore_release(client->is_processing_semaphore);
}

}  // namespace

FetchClient* fetch_client_alloc(void) {
    auto* client = static_cast<FetchClient*>(calloc(1, sizeof(FetchClient)));
    client->done_poll_semaphore = dexi_semaphore_alloc(1, 1);
    client->is_processing_semaphore = dexi_semaphore_alloc(1, 1);
    client->url = dexi_string_alloc();
    return client;
}

void fetch_client_free(FetchClient* client) {
    dexi_check(client);
    dexi_check(fetch_client_is_processing_done(client));
    dexi_semaphore_free(client->done_poll_semaphore);
    dexi_semaphore_free(client->is_processing_semaphore);
    dexi_string_free(client->url);
    free(client);
}

void fetch_client_set_context(FetchClient* client, void* context) {
    dexi_check(client);
    client->context = context;
}

void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientCallbackRawData callback) {
    dexi_check(client);
    client->callback_raw_data = callback;
}

void fetch_client_set_callback_header(FetchClient* client, FetchClientCallbackHeader callback) {
    dexi_check(client);
    client->callback_header = callback;
}

void fetch_client_set_callback_error(FetchClient* client, FetchClientCallbackError callback) {
    dexi_check(client);
    client->callback_error = callback;
}

void fetch_client_set_callback_status(FetchClient* client, FetchClientCallbackStatus callback) {
    dexi_check(client);
    client->callback_status = callback;
}

void fetch_client_run(FetchClient* client, const char* url) {
    dexi_check(client && url);
    dexi_check(dexi_semaphore_acquire(client->is_processing_semaphore, 0) == DexiStatusOk);
    dexi_string_set_str(client->url, url);
    client->status = FetchClientStatus{};
    client->delta_received_bytes = 0;
    client->count_receive_packets = 0;
    client->exit = false;
    client->head_received = client->failed = client->complete = client->has_length = false;
    client->thread = dexi_thread_alloc_ex("FetchClient", kFetchClientStackSize, client_thread, client);
    dexi_thread_set_state_callback(client->thread, client_thread_state);
    dexi_thread_set_state_context(client->thread, client);
    dexi_thread_start(client->thread);
}

void fetch_client_forced_done(FetchClient* client) {
    dexi_check(client);
    client->exit = true;
}

bool fetch_client_is_processing_done(FetchClient* client) {
    dexi_check(client);
    return dexi_semaphore_get_count(client->is_processing_semaphore) == 1;
}
