// TLS client connections as a socket transport. The wrapper sits on another transport (the device's
// IP stack, or the in-memory network of tests) and gives the network engine the same table, so a
// manager made with it (net_mgr_alloc(tls_transport, limits) then net_connect(mgr,
// "tcp://HOST:PORT", ...)) works unchanged while every byte on the wire is TLS.
//
// - Every connect is a TLS 1.3 client connection (no earlier version is offered or accepted). The
//   handshake runs inside connect_result: it reports NetIoWouldBlock until the handshake is done,
//   0 once it is, and NetIoError (with an error log line, tag "NetTls") when the TCP connection,
//   the handshake or the verification fails; the engine then reports "connection refused".
// - The server's chain is verified against the PEM bundle at `ca_bundle_path` on the device's
//   storage, read at each connect and freed when the handshake ends; the server's certificate must
//   name `server_name` (a DNS name, or an IP literal matched against its IP addresses), which is
//   also sent as the server name unless it is an IP literal. Validity is judged by the device's
//   clock (the RTC). A finished handshake logs "TLS handshake done" (debug).
// - ALPN offers `alpn` alone; a server that picks another protocol fails the handshake (one that
//   picks none is accepted, as brokers without ALPN do).
// - With `client_identity`, the client presents the key store's chain (slot 1, the device's own
//   certificate, then slot 0) fetched from the co-processor through the key client (record
//   "tls_crypto_client"), and its handshake signature is made by the co-processor (key slot 1,
//   P-256, SHA-256 only). With `file_identity`, the client presents that identity from the
//   device's storage instead (net_tls_file_identity.h): its certificate, then its chain file's
//   certificates, and its key, which is kept sealed.
// - recv and send carry plaintext; poll reports readability when decrypted bytes wait; recv 0 is
//   the end of the stream (the peer's close_notify or its TCP close). listen and accept are not
//   offered (-1 and NetIoError); the wake-up channel is the inner transport's.
// - OpenSSL allocates a connection's memory from the device heap, so a handshake's memory shows in
//   the device's heap figures (net_tls_memory.h).
//
// A transport serves the one thread that polls it, as its inner transport does.
#pragma once

#include "net_engine/net_socket.h"

// An identity of files on the device's storage, read at each connect.
struct NetTlsFileIdentity {
    const char* certificate_path;  // the client's certificate (PEM, or DER)
    const char* chain_path;        // the certificates presented after it (PEM, or DER)
    const char* key_path;          // its private key (PEM or DER; plain, or sealed)
};

struct NetTlsConfig {
    const char* server_name;     // required; the name the server's certificate must carry
    const char* alpn;            // the single protocol offered ("mqtt"); null offers none
    const char* ca_bundle_path;  // required; "/ext/apps_assets/ca/cacert.pem" on the device
    bool client_identity;        // present the key store's chain and sign through the key client
    // Optional (null: none); presented instead of the key store's chain. The texts are copied.
    const NetTlsFileIdentity* file_identity;
};

#ifdef __cplusplus
extern "C" {
#endif

// Copies the config's texts; `inner` must outlive the wrapper.
NetSocketTransport* net_tls_transport_alloc(const NetSocketTransport* inner, const NetTlsConfig* config);
// Closes what is still open through it.
void net_tls_transport_free(NetSocketTransport* transport);

#ifdef __cplusplus
}
#endif
