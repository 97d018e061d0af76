// The TLS key client. Answers arrive on the intercom receive thread and wait in a one-entry queue;
// callers take the API semaphore, so one exchange is in flight at a time, and wait on the queue
// in their own thread.
//
// An answer that comes after its request gave up (200 ms) is owed to nobody: the next request
// first waits for it (up to the same 200 ms) and drops it, and while it is still owed an answer
// that does not fit the request waiting (another type or key slot) is taken for it and dropped,
// so a late answer never stands in for the next request's. Messages carry no request number, so
// a late answer of the same kind that comes even later than that cannot be told apart; it fails
// that one request (a signature over another digest fails the handshake). Whatever the
// co-processor sends fails at most the request it answers; it never stops the device.
#include "tls_crypto_client/tls_crypto_client.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "intercom/intercom.h"
#include "tls_crypto_client/tls_crypto_message.h"

namespace {

constexpr const char* kTag = "TlsCrypto";
// Bounded so that a key store that never announced its channel (or a link that failed for good)
// fails the request instead of holding the caller's thread for ever.
constexpr uint32_t kSendTimeoutMs = 1000;

struct QueuedAnswer {
    uint16_t size;
    uint8_t bytes[kTlsCryptoMessageMax];
};

}  // namespace

struct TlsCryptoClient {
    IntercomChannel* channel;
    DexiSemaphore* api;
    DexiMessageQueue* answers;  // one QueuedAnswer
    bool answer_owed;           // the last request timed out; its answer may still come
    // The exchange's buffers, kept off the caller's stack (a handshake runs deep); guarded by `api`.
    uint8_t request[kTlsCryptoMessageMax];
    QueuedAnswer answer;
    QueuedAnswer stale;
};

namespace {

void rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* client = static_cast<TlsCryptoClient*>(context);
    TlsCryptoMessage message;
    if (!tls_crypto_message_read(data, size, &message)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Dropped a malformed answer of %u bytes",
                              static_cast<unsigned>(size));
        return;
    }
    QueuedAnswer answer;
    answer.size = static_cast<uint16_t>(size);
    std::memcpy(answer.bytes, data, size);
    if (dexi_message_queue_put(client->answers, &answer, 0) != DexiStatusOk) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Dropped an answer nobody waits for");
    }
}

// Empties the queue of answers to earlier requests, waiting a while for one still owed.
void drain_stale_answers(TlsCryptoClient* client) {
    QueuedAnswer& stale = client->stale;
    while (dexi_message_queue_get(client->answers, &stale, 0) == DexiStatusOk) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Dropped a late answer");
        client->answer_owed = false;
    }
    if (client->answer_owed &&
        dexi_message_queue_get(client->answers, &stale, kTlsCryptoAnswerTimeoutMs) == DexiStatusOk) {
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Dropped a late answer");
        client->answer_owed = false;
    }
}

// Waits for the answer to the request just sent. While an earlier answer is still owed, one that
// does not fit this request is that one: it is dropped and the wait goes on.
bool await_answer(TlsCryptoClient* client, int32_t response, uint8_t key_slot, size_t room, TlsCryptoMessage* message,
                  TlsCryptoAnswer* verdict) {
    const uint32_t started = dexi_get_tick();
    for (;;) {
        const uint32_t waited = dexi_get_tick() - started;
        if (waited >= kTlsCryptoAnswerTimeoutMs ||
            dexi_message_queue_get(client->answers, &client->answer, kTlsCryptoAnswerTimeoutMs - waited) !=
                DexiStatusOk) {
            dexi_log_print_format(DexiLogLevelError, kTag, "No answer within %u ms",
                                  static_cast<unsigned>(kTlsCryptoAnswerTimeoutMs));
            client->answer_owed = true;
            return false;
        }
        if (!tls_crypto_message_read(client->answer.bytes, client->answer.size, message)) continue;
        *verdict = tls_crypto_answer_judge(*message, response, key_slot, room);
        const bool fits = *verdict == TlsCryptoAnswer::Ok || *verdict == TlsCryptoAnswer::PeerError;
        if (fits || !client->answer_owed) return true;
        dexi_log_print_format(DexiLogLevelWarn, kTag, "Dropped a late answer");
        client->answer_owed = false;
    }
}

void log_refusal(const TlsCryptoMessage& message, TlsCryptoAnswer verdict, uint8_t key_slot, size_t room) {
    switch (verdict) {
        case TlsCryptoAnswer::Ok: return;
        case TlsCryptoAnswer::PeerError: dexi_log_print_format(DexiLogLevelError, kTag, "917 returned error"); return;
        case TlsCryptoAnswer::WrongType:
            dexi_log_print_format(DexiLogLevelError, kTag, "Unsupported response %ld", static_cast<long>(message.type));
            return;
        case TlsCryptoAnswer::WrongSlot:
            dexi_log_print_format(DexiLogLevelError, kTag, "Answer for key slot %u, asked %u",
                                  static_cast<unsigned>(message.key_slot), static_cast<unsigned>(key_slot));
            return;
        case TlsCryptoAnswer::TooLarge:
            dexi_log_print_format(DexiLogLevelError, kTag, "Answer of %u bytes does not fit %u",
                                  static_cast<unsigned>(message.data_size), static_cast<unsigned>(room));
            return;
    }
}

// One exchange: the request out, its answer judged. On success the answer's data is copied to
// `out` (room `room`) or, with `out` null, to a new allocation in `allocated`.
bool exchange(TlsCryptoClient* client, int32_t request, int32_t response, uint8_t key_slot, const uint8_t* data,
              size_t data_size, uint8_t* out, size_t room, uint8_t** allocated, size_t* length) {
    dexi_check(client);
    dexi_check(data_size <= kTlsCryptoDataMax);
    dexi_check(dexi_semaphore_acquire(client->api, DexiWaitForever) == DexiStatusOk);
    drain_stale_answers(client);

    if (out == nullptr) room = kTlsCryptoDataMax;
    bool ok = false;
    const size_t message_size = tls_crypto_message_write(request, key_slot, data, data_size, client->request);
    TlsCryptoMessage message;
    TlsCryptoAnswer verdict = TlsCryptoAnswer::Ok;
    if (intercom_tx(client->channel, client->request, message_size, kSendTimeoutMs) != message_size) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to send data");
    } else if (await_answer(client, response, key_slot, room, &message, &verdict)) {
        if (verdict == TlsCryptoAnswer::Ok) {
            if (out != nullptr) {
                std::memcpy(out, message.data, message.data_size);
            } else {
                *allocated = static_cast<uint8_t*>(malloc(message.data_size > 0 ? message.data_size : 1));
                std::memcpy(*allocated, message.data, message.data_size);
            }
            *length = message.data_size;
            ok = true;
        } else {
            log_refusal(message, verdict, key_slot, room);
        }
    }
    dexi_semaphore_release(client->api);
    return ok;
}

}  // namespace

void tls_crypto_client_on_system_start(void) {
    auto* client = static_cast<TlsCryptoClient*>(calloc(1, sizeof(TlsCryptoClient)));
    client->api = dexi_semaphore_alloc(1, 1);
    client->answers = dexi_message_queue_alloc(1, sizeof(QueuedAnswer));
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    client->channel = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, rx_callback, client);
    dexi_record_create(RECORD_TLS_CRYPTO_CLIENT, client);
}

bool tls_crypto_client_sign(TlsCryptoClient* client, uint8_t key_slot, const uint8_t* hash, size_t hash_len,
                            uint8_t* sig, size_t sig_size, size_t* sig_len) {
    dexi_check(hash && hash_len > 0 && sig && sig_len);
    if (!exchange(client, TlsCryptoSignRequest, TlsCryptoSignResponse, key_slot, hash, hash_len, sig, sig_size,
                  nullptr, sig_len)) {
        return false;
    }
    dexi_log_print_format(DexiLogLevelDebug, kTag, "TlsCryptoSignResponse len:%u", static_cast<unsigned>(*sig_len));
    return true;
}

uint8_t* tls_crypto_client_get_cert(TlsCryptoClient* client, uint8_t slot, size_t* len) {
    dexi_check(len);
    uint8_t* cert = nullptr;
    if (!exchange(client, TlsCryptoCertRequest, TlsCryptoCertResponse, slot, nullptr, 0, nullptr, 0, &cert, len)) {
        return nullptr;
    }
    dexi_log_print_format(DexiLogLevelDebug, kTag, "TlsCryptoCertResponse len:%u", static_cast<unsigned>(*len));
    return cert;
}
