// Fuzz target: "link/otp" and "link/token" payloads from the cloud (the first byte chooses which).
// What the parser keeps must fit the device's fields, be terminated, and a session id must be one
// topic level; a refusal leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mqtt/mqtt_account_messages.h"

namespace {

void check_text(const char* text, size_t size, bool may_be_empty) {
    const size_t length = strnlen(text, size);
    if (length == size || (!may_be_empty && length == 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) {
        MqttLinkOtp otp;
        if (mqtt_link_otp_parse(data + 1, size - 1, &otp) == MqttLinkParseOk) check_text(otp.code, sizeof otp.code, false);
        if (otp.expires_at < 0) abort();
        return 0;
    }
    MqttLinkToken token;
    const MqttLinkParse result = mqtt_link_token_parse(data + 1, size - 1, &token);
    const bool ok = result == MqttLinkParseOk;
    check_text(token.session_id, sizeof token.session_id, !ok);
    check_text(token.token, sizeof token.token, !ok);
    check_text(token.email, sizeof token.email, !ok);
    check_text(token.user_id, sizeof token.user_id, !ok);
    if (ok && strpbrk(token.session_id, "/+#") != nullptr) abort();
    if (!ok && (token.session_id[0] != '\0' || token.token[0] != '\0')) abort();
    return 0;
}
