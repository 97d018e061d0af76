// TLS client transport over another socket transport, with OpenSSL 3. Runs on the thread that
// polls the manager (the MQTT thread); the key client's signature is asked for on that thread
// during the handshake.
//
// Each connection goes TCP connecting -> (CA bundle read, TLS set up) -> handshaking -> open. Its
// own SSL_CTX carries the trust store only until the handshake ends, so the parsed bundle is
// freed as soon as the peer is verified. The record layer reads and writes the inner transport
// through a BIO of our own, whose would-block becomes OpenSSL's retry.
#include "net_tls/net_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "net_tls/net_tls_file_identity.h"
#include "net_tls/net_tls_key.h"
#include "net_tls/net_tls_memory.h"
#include "storage/storage.h"

namespace {

constexpr const char* kTag = "NetTls";
// The bundle is read whole into the device heap; a larger one is refused rather than exhausting it.
constexpr uint64_t kCaBundleMax = 256 * 1024;

enum class SessionState : uint8_t { TcpConnecting, Handshaking, Open, Failed };

struct TlsTransport;

struct Session {
    Session* next;
    TlsTransport* transport;
    int fd;
    SessionState state;
    SSL* ssl;
    bool wants_write;  // the handshake waits to write rather than to read
};

struct TlsTransport {
    NetSocketTransport self;
    NetSocketTransport inner;
    char* server_name;
    char* alpn;
    char* ca_bundle_path;
    bool client_identity;
    char* certificate_path;  // the file identity's, or null
    char* chain_path;
    char* key_path;
    Session* sessions;
    BIO_METHOD* bio_method;
};

TlsTransport* from(void* ctx) { return static_cast<TlsTransport*>(ctx); }

char* copy_text(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(malloc(size));
    memcpy(copy, text, size);
    return copy;
}

Session* find(TlsTransport* t, int fd) {
    for (Session* s = t->sessions; s != nullptr; s = s->next) {
        if (s->fd == fd) return s;
    }
    return nullptr;
}

// The newest OpenSSL error as text (the queue is emptied).
void log_openssl_error(const char* what) {
    char reason[160] = "unknown error";
    unsigned long code = ERR_peek_last_error();
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    dexi_log_print_format(DexiLogLevelError, kTag, "%s: %s", what, reason);
}

// ---- BIO over the inner transport ---------------------------------------------------------------

int bio_write(BIO* bio, const char* data, size_t size, size_t* written) {
    auto* s = static_cast<Session*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const long n = s->transport->inner.ops->send(s->transport->inner.ctx, s->fd, data, size);
    if (n == NetIoWouldBlock || n == 0) {
        BIO_set_retry_write(bio);
        return 0;
    }
    if (n < 0) return 0;
    *written = static_cast<size_t>(n);
    return 1;
}

int bio_read(BIO* bio, char* buffer, size_t size, size_t* got) {
    auto* s = static_cast<Session*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const long n = s->transport->inner.ops->recv(s->transport->inner.ctx, s->fd, buffer, size);
    if (n == NetIoWouldBlock) {
        BIO_set_retry_read(bio);
        return 0;
    }
    if (n <= 0) return 0;  // the end of the stream, or an error: no retry
    *got = static_cast<size_t>(n);
    return 1;
}

long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* bio_method_alloc() {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "net_tls");
    BIO_meth_set_write_ex(method, bio_write);
    BIO_meth_set_read_ex(method, bio_read);
    BIO_meth_set_ctrl(method, bio_ctrl);
    return method;
}

// ---- Set-up -------------------------------------------------------------------------------------

// The bundle's bytes, terminated, or null (logged).
char* read_ca_bundle(const char* path, size_t* size) {
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    char* bundle = nullptr;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "CA bundle file error: %s", storage_file_get_error_desc(file));
    } else if (const uint64_t length = storage_file_size(file); length > kCaBundleMax) {
        dexi_log_print_format(DexiLogLevelError, kTag, "CA bundle file read error");
    } else {
        bundle = static_cast<char*>(malloc(length + 1));
        if (storage_file_read(file, bundle, length) != length) {
            dexi_log_print_format(DexiLogLevelError, kTag, "CA bundle file read error");
            free(bundle);
            bundle = nullptr;
        } else {
            bundle[length] = '\0';
            *size = length;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    dexi_record_close(RECORD_STORAGE);
    return bundle;
}

// The bundle's certificates into the context's store. An empty bundle, or one that begins with
// "*", adds nothing (and so trusts nobody).
bool load_ca_bundle(SSL_CTX* ctx, const char* path) {
    size_t size = 0;
    char* bundle = read_ca_bundle(path, &size);
    if (bundle == nullptr) return false;
    bool ok = true;
    if (size > 0 && bundle[0] != '*') {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        BIO* bio = BIO_new_mem_buf(bundle, static_cast<int>(size));
        STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
        if (infos == nullptr) {
            log_openssl_error("Cert parse error");
            ok = false;
        } else {
            for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
                X509_INFO* info = sk_X509_INFO_value(infos, i);
                if (info->x509 != nullptr) X509_STORE_add_cert(store, info->x509);
            }
            sk_X509_INFO_pop_free(infos, X509_INFO_free);
        }
        BIO_free(bio);
    }
    free(bundle);
    return ok;
}

// ALPN wire form: one length byte and the protocol.
bool set_alpn(SSL_CTX* ctx, const char* alpn) {
    if (alpn == nullptr) return true;
    const size_t length = strlen(alpn);
    if (length == 0 || length > 255) return false;
    auto* wire = static_cast<unsigned char*>(malloc(length + 1));
    wire[0] = static_cast<unsigned char>(length);
    memcpy(wire + 1, alpn, length);
    const bool ok = SSL_CTX_set_alpn_protos(ctx, wire, static_cast<unsigned>(length + 1)) == 0;
    free(wire);
    return ok;
}

bool use_identity(SSL_CTX* ctx, const TlsTransport* t) {
    if (t->certificate_path != nullptr) return net_tls_file_identity_use(ctx, t->certificate_path, t->chain_path, t->key_path);
    return !t->client_identity || net_tls_key_use_device_identity(ctx);
}

SSL_CTX* context_alloc(TlsTransport* t) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        log_openssl_error("Config defaults");
        return nullptr;
    }
    bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 && set_alpn(ctx, t->alpn);
    if (!ok) {
        log_openssl_error("Config defaults");
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
        // Certificates are valid or not by the device's own clock.
        X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(ctx), static_cast<time_t>(dexi_hal_rtc_get_timestamp()));
        ok = load_ca_bundle(ctx, t->ca_bundle_path) && use_identity(ctx, t);
    }
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// The server name goes out as SNI unless it is an IP literal; either way the server's
// certificate must carry it.
bool bind_server_name(SSL* ssl, const char* name) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name) == 1) return true;
    ERR_clear_error();
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(ssl, name) == 1 && SSL_set1_host(ssl, name) == 1;
}

bool session_setup(Session* s) {
    TlsTransport* t = s->transport;
    SSL_CTX* ctx = context_alloc(t);
    if (ctx == nullptr) return false;
    s->ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session holds its own reference
    if (s->ssl == nullptr || !bind_server_name(s->ssl, t->server_name)) {
        log_openssl_error("Setup error");
        return false;
    }
    BIO* bio = BIO_new(t->bio_method);
    BIO_set_data(bio, s);
    BIO_set_init(bio, 1);
    SSL_set_bio(s->ssl, bio, bio);
    return true;
}

void log_handshake_failure(Session* s) {
    const long verify = SSL_get_verify_result(s->ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        dexi_log_print_format(DexiLogLevelError, kTag, "TLS handshake with %s failed: certificate %s",
                              s->transport->server_name, X509_verify_cert_error_string(verify));
        return;
    }
    char what[96];
    snprintf(what, sizeof what, "TLS handshake with %s failed", s->transport->server_name);
    log_openssl_error(what);
}

// The trust store is needed no longer: the peer is verified.
void release_ca(SSL* ssl) {
    SSL_CTX_set_cert_store(SSL_get_SSL_CTX(ssl), X509_STORE_new());
}

int handshake_step(Session* s) {
    ERR_clear_error();
    const int result = SSL_connect(s->ssl);
    if (result == 1) {
        dexi_log_print_format(DexiLogLevelDebug, kTag, "TLS handshake done");
        release_ca(s->ssl);
        s->state = SessionState::Open;
        return 0;
    }
    const int error = SSL_get_error(s->ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        s->wants_write = error == SSL_ERROR_WANT_WRITE;
        return static_cast<int>(NetIoWouldBlock);
    }
    log_handshake_failure(s);
    s->state = SessionState::Failed;
    return static_cast<int>(NetIoError);
}

// ---- Transport table ----------------------------------------------------------------------------

int tls_listen(void*, const NetAddr*, int) { return -1; }
int tls_accept(void*, int, NetAddr*) { return static_cast<int>(NetIoError); }

int tls_connect(void* ctx, const NetAddr* addr) {
    TlsTransport* t = from(ctx);
    const int fd = t->inner.ops->connect(t->inner.ctx, addr);
    if (fd < 0) return fd;
    auto* s = static_cast<Session*>(calloc(1, sizeof(Session)));
    *s = Session{t->sessions, t, fd, SessionState::TcpConnecting, nullptr, false};
    t->sessions = s;
    return fd;
}

int tls_connect_result(void* ctx, int fd) {
    NetTlsDeviceHeap device_heap;
    Session* s = find(from(ctx), fd);
    if (s == nullptr) return static_cast<int>(NetIoError);
    if (s->state == SessionState::TcpConnecting) {
        const int result = s->transport->inner.ops->connect_result(s->transport->inner.ctx, fd);
        if (result == NetIoWouldBlock) return result;
        if (result != 0) {
            dexi_log_print_format(DexiLogLevelError, kTag, "TCP connection for %s refused", s->transport->server_name);
            s->state = SessionState::Failed;
            return static_cast<int>(NetIoError);
        }
        if (!session_setup(s)) {
            s->state = SessionState::Failed;
            return static_cast<int>(NetIoError);
        }
        s->state = SessionState::Handshaking;
    }
    if (s->state == SessionState::Handshaking) return handshake_step(s);
    return s->state == SessionState::Open ? 0 : static_cast<int>(NetIoError);
}

long tls_recv(void* ctx, int fd, void* buffer, size_t size) {
    NetTlsDeviceHeap device_heap;
    Session* s = find(from(ctx), fd);
    if (s == nullptr) return from(ctx)->inner.ops->recv(from(ctx)->inner.ctx, fd, buffer, size);  // the waker
    if (s->state != SessionState::Open) return NetIoError;
    ERR_clear_error();
    size_t got = 0;
    if (SSL_read_ex(s->ssl, buffer, size, &got) == 1) return static_cast<long>(got);
    switch (SSL_get_error(s->ssl, 0)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: return NetIoWouldBlock;
        case SSL_ERROR_ZERO_RETURN: return 0;
        case SSL_ERROR_SYSCALL:
            if (ERR_peek_error() == 0) return 0;  // the peer closed TCP without close_notify
            [[fallthrough]];
        default: log_openssl_error("TLS receive failed"); return NetIoError;
    }
}

long tls_send(void* ctx, int fd, const void* data, size_t size) {
    NetTlsDeviceHeap device_heap;
    Session* s = find(from(ctx), fd);
    if (s == nullptr || s->state != SessionState::Open) return NetIoError;
    ERR_clear_error();
    size_t written = 0;
    if (SSL_write_ex(s->ssl, data, size, &written) == 1) return static_cast<long>(written);
    const int error = SSL_get_error(s->ssl, 0);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return NetIoWouldBlock;
    log_openssl_error("TLS send failed");
    return NetIoError;
}

void session_free(TlsTransport* t, Session* s) {
    for (Session** link = &t->sessions; *link != nullptr; link = &(*link)->next) {
        if (*link == s) {
            *link = s->next;
            break;
        }
    }
    if (s->ssl != nullptr) {
        if (s->state == SessionState::Open) SSL_shutdown(s->ssl);  // close_notify, if it goes out at once
        SSL_free(s->ssl);
    }
    ERR_clear_error();
    t->inner.ops->close(t->inner.ctx, s->fd);
    free(s);
}

void tls_close(void* ctx, int fd) {
    NetTlsDeviceHeap device_heap;
    TlsTransport* t = from(ctx);
    if (Session* s = find(t, fd)) return session_free(t, s);
    t->inner.ops->close(t->inner.ctx, fd);
}

// What the inner transport must wait for on behalf of a session; a session whose decrypted bytes
// already wait, or that failed, is ready at once. Only decrypted bytes count: a record read in
// part waits for the rest on the socket (reporting it ready would spin the poller, and in virtual
// time freeze the clock the rest needs to arrive).
uint8_t inner_events(const Session* s, uint8_t events, bool* ready_now) {
    switch (s->state) {
        case SessionState::TcpConnecting: return events;
        case SessionState::Handshaking: return s->wants_write ? NetPollWrite : NetPollRead;
        case SessionState::Failed: *ready_now = true; return 0;
        case SessionState::Open:
            if ((events & NetPollRead) && SSL_pending(s->ssl) > 0) *ready_now = true;
            return events;
    }
    return events;
}

int tls_poll(void* ctx, NetPollItem* items, size_t count, uint32_t timeout_ms) {
    TlsTransport* t = from(ctx);
    auto* inner = static_cast<NetPollItem*>(malloc(count * sizeof(NetPollItem)));
    bool any_ready_now = false;
    for (size_t i = 0; i < count; ++i) {
        inner[i] = {items[i].fd, items[i].events, 0};
        Session* s = find(t, items[i].fd);
        bool ready_now = false;
        if (s != nullptr) inner[i].events = inner_events(s, items[i].events, &ready_now);
        any_ready_now = any_ready_now || ready_now;
    }
    t->inner.ops->poll(t->inner.ctx, inner, count, any_ready_now ? 0 : timeout_ms);
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t revents = inner[i].revents;
        if (Session* s = find(t, items[i].fd)) {
            if (s->state == SessionState::Failed) {
                revents = items[i].events;
            } else if (s->state == SessionState::Handshaking) {
                // A handshake moves on in connect_result, which the engine calls on writability.
                revents = revents != 0 ? NetPollWrite : 0;
            } else if (s->state == SessionState::Open && (items[i].events & NetPollRead) && SSL_pending(s->ssl) > 0) {
                revents |= NetPollRead;
            }
        }
        items[i].revents = revents & items[i].events;
        if (items[i].revents != 0) ready++;
    }
    free(inner);
    return ready;
}

int tls_waker_open(void* ctx) { return from(ctx)->inner.ops->waker_open(from(ctx)->inner.ctx); }

bool tls_waker_send(void* ctx, int fd, const void* data, size_t size) {
    return from(ctx)->inner.ops->waker_send(from(ctx)->inner.ctx, fd, data, size);
}

constexpr NetSocketOps kOps = {tls_listen, tls_accept, tls_connect, tls_connect_result, tls_recv,
                               tls_send,   tls_close,  tls_poll,    tls_waker_open,     tls_waker_send};

}  // namespace

NetSocketTransport* net_tls_transport_alloc(const NetSocketTransport* inner, const NetTlsConfig* config) {
    NetTlsDeviceHeap device_heap;
    dexi_check(inner && config && config->server_name && config->ca_bundle_path);
    auto* t = static_cast<TlsTransport*>(calloc(1, sizeof(TlsTransport)));
    t->inner = *inner;
    t->self = {&kOps, t};
    t->server_name = copy_text(config->server_name);
    t->alpn = copy_text(config->alpn);
    t->ca_bundle_path = copy_text(config->ca_bundle_path);
    t->client_identity = config->client_identity;
    if (const NetTlsFileIdentity* files = config->file_identity) {
        dexi_check(files->certificate_path && files->chain_path && files->key_path);
        t->certificate_path = copy_text(files->certificate_path);
        t->chain_path = copy_text(files->chain_path);
        t->key_path = copy_text(files->key_path);
    }
    t->bio_method = bio_method_alloc();
    return &t->self;
}

void net_tls_transport_free(NetSocketTransport* transport) {
    NetTlsDeviceHeap device_heap;
    TlsTransport* t = from(transport->ctx);
    while (t->sessions != nullptr) session_free(t, t->sessions);
    BIO_meth_free(t->bio_method);
    free(t->server_name);
    free(t->alpn);
    free(t->ca_bundle_path);
    free(t->certificate_path);
    free(t->chain_path);
    free(t->key_path);
    free(t);
}
