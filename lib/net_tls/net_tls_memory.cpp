// OpenSSL's allocator hook and the library's warm-up. The hook must be in place before OpenSSL
// allocates anything, so it is set when the program is loaded; every program that links this
// library gets it (the library's CMake keeps the symbol linked).
//
// The warm-up runs one TLS 1.3 handshake in memory (both ends, client certificate included) on
// the host heap, so every algorithm and decoder a device connection uses is fetched and cached
// before the first one: what a connection then allocates is its own and goes when it goes.
#include "net_tls/net_tls_memory.h"

#include "net_tls/net_tls_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/thread.h"
#include "kernel/machine.h"

namespace {

// The device threads that are inside the transport's own OpenSSL work, with their depth. Device
// threads share host threads (one runs at a time), so the mark belongs to the device thread, not to
// the host thread; the simulator's own threads never set it.
struct SessionWorker {
    DexiThreadId thread;
    int depth;
};
constexpr size_t kSessionWorkersMax = 8;
SessionWorker g_session_workers[kSessionWorkersMax];

SessionWorker* session_worker(DexiThreadId thread) {
    for (SessionWorker& worker : g_session_workers) {
        if (worker.depth > 0 && worker.thread == thread) return &worker;
    }
    return nullptr;
}

bool in_session_work() {
    return machine_thread_uses_device_heap() && session_worker(dexi_thread_get_current_id()) != nullptr;
}

void* tls_malloc(size_t size, const char*, int) {
    if (size == 0) return nullptr;
    if (in_session_work()) return malloc(size);
    MachineHostHeapScope host_heap;
    return malloc(size);
}

// A block keeps the heap it came from; a new one comes from the caller's.
void* tls_realloc(void* pointer, size_t size, const char* file, int line) {
    if (size == 0) {
        free(pointer);
        return nullptr;
    }
    if (pointer == nullptr) return tls_malloc(size, file, line);
    return realloc(pointer, size);
}

void tls_free(void* pointer, const char*, int) { free(pointer); }  // by address, either heap

X509* self_signed(EVP_PKEY* key, const char* name) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    // Through PEM and back, as a bundle is read.
    BIO* pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, certificate);
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(pem, nullptr, nullptr, nullptr);
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(pem);
    return certificate;
}

SSL_CTX* warm_context(const SSL_METHOD* method, EVP_PKEY* key, X509* own, X509* peer) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_use_certificate(ctx, own);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), peer);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return ctx;
}

void warm_up_library() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    EVP_PKEY* client_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    X509* client_certificate = self_signed(client_key, "client");
    X509* server_certificate = self_signed(server_key, "server");
    SSL_CTX* client_ctx = warm_context(TLS_client_method(), client_key, client_certificate, server_certificate);
    SSL_CTX* server_ctx = warm_context(TLS_server_method(), server_key, server_certificate, client_certificate);
    SSL* client = SSL_new(client_ctx);
    SSL* server = SSL_new(server_ctx);
    BIO* client_end = nullptr;
    BIO* server_end = nullptr;
    BIO_new_bio_pair(&client_end, 0, &server_end, 0);
    SSL_set_bio(client, client_end, client_end);
    SSL_set_bio(server, server_end, server_end);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    unsigned char byte = 0;
    for (int round = 0; round < 20; ++round) {
        SSL_do_handshake(client);
        SSL_do_handshake(server);
        if (SSL_is_init_finished(client) && SSL_is_init_finished(server)) break;
    }
    size_t moved = 0;
    SSL_write_ex(server, "w", 1, &moved);
    SSL_read_ex(client, &byte, 1, &moved);
    SSL_shutdown(client);
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(client_ctx);
    SSL_CTX_free(server_ctx);
    X509_free(client_certificate);
    X509_free(server_certificate);
    EVP_PKEY_free(client_key);
    EVP_PKEY_free(server_key);
    net_tls_key_init();
    ERR_clear_error();
}

}  // namespace

extern "C" __attribute__((constructor)) void net_tls_memory_init() {
    CRYPTO_set_mem_functions(tls_malloc, tls_realloc, tls_free);
}

NetTlsDeviceHeap::NetTlsDeviceHeap() {
    static const bool warm = (warm_up_library(), true);
    (void)warm;
    const DexiThreadId self = dexi_thread_get_current_id();
    SessionWorker* worker = session_worker(self);
    if (worker == nullptr) {
        // The thread's error queue and random generators, made now (on the host heap) if its host
        // thread has none yet.
        ERR_clear_error();
        RAND_get0_public(nullptr);
        RAND_get0_private(nullptr);
    }
    for (size_t i = 0; worker == nullptr && i < kSessionWorkersMax; i++) {
        if (g_session_workers[i].depth == 0) worker = &g_session_workers[i];
    }
    dexi_check(worker != nullptr);
    worker->thread = self;
    worker->depth++;
    worker_ = worker;
}

NetTlsDeviceHeap::~NetTlsDeviceHeap() { static_cast<SessionWorker*>(worker_)->depth--; }
