// Screen streaming (thread "MqttStreamingSrv", app id "mqtt_streaming"): while the linked cloud
// keeps asking on "stream-request", the front display's frame goes out on "displays/front" twice a
// second. A request's Message Expiry Interval says for how long (60 s when absent), an empty
// request stops at once, and losing the broker stops it for good.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kMqttStreamingTag = "MqttStreaming";
constexpr const char* kMqttStreamingRequestTopic = "stream-request";
constexpr const char* kMqttStreamingFrameTopic = "displays/front";
constexpr uint32_t kMqttStreamingFramePeriodMs = 500;
constexpr int32_t kMqttStreamingDefaultExpiryS = 60;
constexpr size_t kMqttStreamingFrameSize = 72 * 16 * 3;

enum MqttStreamingApiMessageType : uint8_t {
    MqttStreamingApiMessageTypeStart = 0,
    MqttStreamingApiMessageTypeStop = 1,
    MqttStreamingApiMessageTypeMax = 2,
};

typedef struct {
    MqttStreamingApiMessageType type;
    uint32_t expiry_interval;  // seconds (Start)
} MqttStreamingApiMessage;

#ifdef __cplusplus
extern "C" {
#endif

int32_t mqtt_streaming_srv(void* context);

#ifdef __cplusplus
}
#endif
