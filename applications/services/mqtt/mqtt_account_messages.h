// The cloud's two account messages as the device reads them: "link/otp" {"code", "expires_at"}
// and "link/token" {"session_id", "token", "email", "user_id"}. Pure parsing, no service state.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kMqttLinkCodeLengthMax = 4;
constexpr size_t kMqttLinkFieldLengthMax = 64;   // session id, e-mail, user id
constexpr size_t kMqttLinkTokenLengthMax = 512;

struct MqttLinkOtp {
    char code[kMqttLinkCodeLengthMax + 1];
    int64_t expires_at;  // seconds since 1970; 0 when the cloud sent none
};

struct MqttLinkToken {
    char session_id[kMqttLinkFieldLengthMax + 1];
    char token[kMqttLinkTokenLengthMax + 1];
    char email[kMqttLinkFieldLengthMax + 1];
    char user_id[kMqttLinkFieldLengthMax + 1];
};

enum MqttLinkParse : uint8_t {
    MqttLinkParseOk = 0,
    MqttLinkParseMissing = 1,    // no JSON object, or a field missing, empty or not a text
    MqttLinkParseTooLong = 2,    // a field longer than the device keeps (it is never cut)
    MqttLinkParseBadSession = 3, // a session id that would not be one topic level ("/", "+", "#")
};

#ifdef __cplusplus
extern "C" {
#endif

MqttLinkParse mqtt_link_otp_parse(const void* data, size_t size, MqttLinkOtp* otp);
MqttLinkParse mqtt_link_token_parse(const void* data, size_t size, MqttLinkToken* token);

#ifdef __cplusplus
}
#endif
