// Parsing of the cloud's account messages through the bounded JSON reader. A field that does not
// fit is refused rather than cut: a cut token would make every later login fail.
#include "mqtt/mqtt_account_messages.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>

#include "toolbox/json_document.h"

namespace {

// Copies a non-empty text member of at most `length_max` characters.
MqttLinkParse copy_text(const cJSON* root, const char* name, char* out, size_t length_max) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
    if (!cJSON_IsString(item) || item->valuestring == nullptr || item->valuestring[0] == '\0') {
        return MqttLinkParseMissing;
    }
    const size_t length = strlen(item->valuestring);
    if (length > length_max) return MqttLinkParseTooLong;
    memcpy(out, item->valuestring, length + 1);
    return MqttLinkParseOk;
}

cJSON* parse_object(const void* data, size_t size) {
    JsonDocumentError error = JsonDocumentErrorNone;
    return json_document_parse_object(static_cast<const char*>(data), size, &error);
}

}  // namespace

MqttLinkParse mqtt_link_otp_parse(const void* data, size_t size, MqttLinkOtp* otp) {
    *otp = MqttLinkOtp{};
    cJSON* root = parse_object(data, size);
    if (root == nullptr) return MqttLinkParseMissing;
    MqttLinkParse result = copy_text(root, "code", otp->code, kMqttLinkCodeLengthMax);
    const cJSON* expires = cJSON_GetObjectItemCaseSensitive(root, "expires_at");
    // Seconds since 1970, within what a 64-bit count and a double hold exactly.
    if (cJSON_IsNumber(expires) && std::isfinite(expires->valuedouble) && expires->valuedouble > 0 &&
        expires->valuedouble < 9007199254740992.0) {
        otp->expires_at = static_cast<int64_t>(expires->valuedouble);
    }
    cJSON_Delete(root);
    return result;
}

MqttLinkParse mqtt_link_token_parse(const void* data, size_t size, MqttLinkToken* token) {
    *token = MqttLinkToken{};
    cJSON* root = parse_object(data, size);
    if (root == nullptr) return MqttLinkParseMissing;
    MqttLinkParse result = MqttLinkParseOk;
    const struct {
        const char* name;
        char* out;
        size_t length_max;
    } fields[] = {
        {"session_id", token->session_id, kMqttLinkFieldLengthMax},
        {"token", token->token, kMqttLinkTokenLengthMax},
        {"email", token->email, kMqttLinkFieldLengthMax},
        {"user_id", token->user_id, kMqttLinkFieldLengthMax},
    };
    for (const auto& field : fields) {
        const MqttLinkParse one = copy_text(root, field.name, field.out, field.length_max);
        if (result == MqttLinkParseOk) result = one;
    }
    cJSON_Delete(root);
    if (result == MqttLinkParseOk && strpbrk(token->session_id, "/+#") != nullptr) result = MqttLinkParseBadSession;
    if (result != MqttLinkParseOk) *token = MqttLinkToken{};
    return result;
}
