// The account link on the service thread: asking for a code ("link/request"), relaying the code
// the cloud sends ("link/otp"), taking the session and token ("link/token") and forgetting them
// (unlink). A token is taken only while a code this device asked for is outstanding: until the
// code's expiry, at most 15 minutes after the request, so nobody can link the device to an
// account it did not ask for.
#include <cstring>

#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi_hal/rtc.h"
#include "mqtt/mqtt_account_messages.h"
#include "mqtt/mqtt_i.h"

namespace {

constexpr const char* kTopicRequest = "link/request";
constexpr const char* kTopicOtp = "link/otp";
constexpr const char* kTopicToken = "link/token";

bool link_window_is_open(const Mqtt* mqtt) {
    return mqtt->link_window.armed && static_cast<int32_t>(mqtt->link_window.due - dexi_get_tick()) > 0;
}

void publish_event(Mqtt* mqtt, MqttEventType type) {
    MqttEvent event{};
    event.type = type;
    dexi_pubsub_publish(mqtt->event_pubsub, &event);
}

void on_otp(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    MqttLinkOtp otp;
    if (mqtt_link_otp_parse(message->data, message->size, &otp) != MqttLinkParseOk) {
        DEXI_LOG_W(kMqttTag, "Link code ignored: no usable \"code\"");
        return;
    }
    if (!link_window_is_open(mqtt)) {
        DEXI_LOG_W(kMqttTag, "Link code ignored: none was asked for");
        return;
    }
    // The code's own expiry shortens the window, when the clock can tell.
    const int64_t left_s = otp.expires_at - static_cast<int64_t>(dexi_hal_rtc_get_timestamp());
    if (otp.expires_at > 0 && left_s > 0 && left_s * 1000 < int64_t(mqtt->link_window.due - dexi_get_tick())) {
        mqtt->link_window.due = dexi_get_tick() + static_cast<uint32_t>(left_s * 1000);
    }
    MqttEvent event{};
    event.type = MqttEventTypeLinkPinReceived;
    event.link_pin_received.pin = otp.code;
    event.link_pin_received.expires_at = otp.expires_at;
    dexi_pubsub_publish(mqtt->event_pubsub, &event);
}

constexpr const char* kTokenRefusals[] = {
    nullptr,
    "Link token ignored: a field is missing",
    "Link token refused: a field is too long",
    "Link token refused: the session id is not one topic level",
};

void on_token(const MqttMessage* message, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    if (!link_window_is_open(mqtt)) {
        DEXI_LOG_W(kMqttTag, "Link token refused: no link code outstanding");
        return;
    }
    MqttLinkToken token;
    const MqttLinkParse result = mqtt_link_token_parse(message->data, message->size, &token);
    if (result != MqttLinkParseOk) {
        DEXI_LOG_W(kMqttTag, "%s", kTokenRefusals[result]);
        return;
    }
    DEXI_LOG_I(kMqttTag, "Link done!");
    mqtt->link_window.armed = false;
    MqttSavedState& state = mqtt->saved_state;
    std::strcpy(state.session_id, token.session_id);
    std::strcpy(state.token, token.token);
    std::strcpy(state.email, token.email);
    std::strcpy(state.user_id, token.user_id);
    if (!mqtt_saved_state_save(&state)) DEXI_LOG_E(kMqttTag, "Saved state not written");
    std::memset(&token, 0, sizeof token);
    publish_event(mqtt, MqttEventTypeLinkDone);
    mqtt_connection_close(mqtt, true);
}

}  // namespace

void mqtt_account_start(Mqtt* mqtt) {
    mqtt_subscription_add(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kTopicOtp, on_otp, mqtt);
    mqtt_subscription_add(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kTopicToken, on_token, mqtt);
}

bool mqtt_account_request_pin(Mqtt* mqtt) {
    if (mqtt->status != MqttStatusConnectedNotLinked) return false;
    if (!mqtt_publish_scoped(mqtt, MqttScopeDevice, MqttQosExactlyOnce, kTopicRequest, "{}", 2, nullptr, 0)) {
        return false;
    }
    mqtt->link_window = {true, dexi_get_tick() + kMqttLinkWindowMaxMs};
    return true;
}

void mqtt_account_unlink(Mqtt* mqtt) {
    mqtt->link_window.armed = false;
    mqtt_connection_close(mqtt, true);
    mqtt_saved_state_reset(&mqtt->saved_state);
    publish_event(mqtt, MqttEventTypeUnlinked);
}
