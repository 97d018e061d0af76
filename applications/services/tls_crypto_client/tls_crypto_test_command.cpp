// Console command "tls_crypto_test": a soak of the key store's signing, until Ctrl+C.
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "dexi/core/record.h"
#include "tls_crypto_client/tls_crypto_client.h"
#include "tls_crypto_client/tls_crypto_message.h"

// Each round draws fresh data and asks for one signature; a failure is counted and printed but
// does not end the run. Ctrl+C is looked for only between rounds, so a request under way finishes
// first.
void tls_crypto_test_command(PipeSide* pipe, DexiString*, void*) {
    auto* client = static_cast<TlsCryptoClient*>(dexi_record_open(RECORD_TLS_CRYPTO_CLIENT));
    auto* data = static_cast<uint8_t*>(malloc(kTlsCryptoDataMax));
    // As large as a message's data can be, so a signature that fits in an answer fits here.
    auto* signature = static_cast<uint8_t*>(malloc(kTlsCryptoDataMax));
    unsigned long signed_count = 0;
    unsigned long failed_count = 0;
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        RAND_bytes(data, kTlsCryptoDataMax);
        size_t length = 0;
        if (tls_crypto_client_sign(client, kTlsCryptoKeySlotDevice, data, kTlsCryptoDataMax, signature, kTlsCryptoDataMax,
                                   &length)) {
            signed_count++;
        } else {
            failed_count++;
            printf("\033[31mFailed to sign data\r\n\033[0m");
        }
    }
    free(data);
    free(signature);
    printf("%lu signed, %lu failed\r\n", signed_count, failed_count);
    // Closed last, since `client` comes from this record.
    dexi_record_close(RECORD_TLS_CRYPTO_CLIENT);
}
