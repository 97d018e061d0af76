// A TLS identity read from the device's storage instead of the key store: a certificate, the
// certificates of its issuing chain, and a private key (PEM or DER). A key whose path is on the
// sealing library's protected list is kept sealed: a plain key file is read and written back
// sealed, so the key is in the clear on the card only until its first use.
#pragma once

#include <openssl/ssl.h>

// Reads the files and sets the certificate, its chain and the key on `ctx`; false (logged: "Cert
// file error: %s", "Cert file read error", "Cert parse error: %s", "Key file error: %s", "Key
// file read error", "Key parse error: %s", "Config own cert: %s") when one cannot be used.
bool net_tls_file_identity_use(SSL_CTX* ctx, const char* certificate_path, const char* chain_path,
                               const char* key_path);
