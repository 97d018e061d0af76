// The streaming thread: one event loop with the frame and time-out timers and a queue that the
// MQTT thread's callbacks post to. Frames are copied under the GUI lock into one buffer and
// published after the lock is released.
#include "mqtt_streaming/mqtt_streaming.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/event_loop_timer.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "gui/gui.h"
#include "mqtt/mqtt.h"

namespace {

constexpr uint32_t kQueueDepth = 4;

struct MqttStreamingSrv {
    DexiEventLoop* event_loop;
    DexiEventLoopTimer* frame_timer;
    DexiEventLoopTimer* timeout_timer;
    DexiMessageQueue* api_queue;
    Mqtt* mqtt;
    Gui* gui;
    uint8_t* frame_buf;
};

static_assert(sizeof(MqttStreamingApiMessage) == 8, "one queue entry is 8 bytes");

void post(MqttStreamingSrv* srv, MqttStreamingApiMessageType type, uint32_t expiry_interval) {
    const MqttStreamingApiMessage message{type, expiry_interval};
    dexi_check(dexi_message_queue_put(srv->api_queue, &message, DexiWaitForever) == DexiStatusOk);
}

void mqtt_streaming_message_callback(const MqttMessage* message, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    size_t size = 0;
    mqtt_message_get_data(message, &size);
    int32_t expiry = kMqttStreamingDefaultExpiryS;
    if (!mqtt_message_get_integer_property(message, MqttPropertyTypeExpiryInterval, &expiry) || expiry < 0) {
        expiry = kMqttStreamingDefaultExpiryS;
    }
    if (size > 0) {
        post(srv, MqttStreamingApiMessageTypeStart, uint32_t(expiry));
    } else {
        post(srv, MqttStreamingApiMessageTypeStop, 0);
    }
}

void mqtt_streaming_pubsub_callback(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if (event->type != MqttEventTypeStatusChanged || event->status_changed.status != MqttStatusNotConnected) return;
    DEXI_LOG_E(kMqttStreamingTag, "Connection lost");
    post(static_cast<MqttStreamingSrv*>(context), MqttStreamingApiMessageTypeStop, 0);
}

void mqtt_streaming_frame_timer_callback(void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    gui_lock(srv->gui);
    memcpy(srv->frame_buf, gui_display_get_frame_buffer(srv->gui, GuiDisplayIdFront), kMqttStreamingFrameSize);
    gui_unlock(srv->gui);
    mqtt_publish(srv->mqtt, MqttQosAtMostOnce, kMqttStreamingFrameTopic, srv->frame_buf, kMqttStreamingFrameSize);
}

void mqtt_streaming_timeout_callback(void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    DEXI_LOG_I(kMqttStreamingTag, "Stop (timeout)");
    dexi_event_loop_timer_stop(srv->frame_timer);
}

void mqtt_streaming_api_queue_callback(DexiMessageQueue* queue, void* context) {
    auto* srv = static_cast<MqttStreamingSrv*>(context);
    MqttStreamingApiMessage message;
    while (dexi_message_queue_get(queue, &message, 0) == DexiStatusOk) {
        switch (message.type) {
            case MqttStreamingApiMessageTypeStart:
                if (!dexi_event_loop_timer_is_running(srv->frame_timer)) {
                    DEXI_LOG_I(kMqttStreamingTag, "Start");
                    dexi_event_loop_timer_start(srv->frame_timer, kMqttStreamingFramePeriodMs);
                    mqtt_streaming_frame_timer_callback(srv);
                }
                dexi_event_loop_timer_start(srv->timeout_timer, message.expiry_interval * 1000);
                break;
            case MqttStreamingApiMessageTypeStop:
                DEXI_LOG_I(kMqttStreamingTag, "Stop");
                dexi_event_loop_timer_stop(srv->frame_timer);
                dexi_event_loop_timer_stop(srv->timeout_timer);
                break;
            default:
                dexi_crash("Unknown streaming message");
        }
    }
}

}  // namespace

int32_t mqtt_streaming_srv(void*) {
    auto* srv = static_cast<MqttStreamingSrv*>(calloc(1, sizeof(MqttStreamingSrv)));
    srv->event_loop = dexi_event_loop_alloc();
    srv->frame_timer = dexi_event_loop_timer_alloc(srv->event_loop, mqtt_streaming_frame_timer_callback,
                                                   DexiEventLoopTimerTypePeriodic, srv);
    srv->timeout_timer = dexi_event_loop_timer_alloc(srv->event_loop, mqtt_streaming_timeout_callback,
                                                     DexiEventLoopTimerTypeOnce, srv);
    srv->api_queue = dexi_message_queue_alloc(kQueueDepth, sizeof(MqttStreamingApiMessage));
    srv->mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
    srv->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    srv->frame_buf = static_cast<uint8_t*>(malloc(kMqttStreamingFrameSize));
    dexi_event_loop_subscribe_message_queue(srv->event_loop, srv->api_queue, DexiEventLoopEventIn,
                                            mqtt_streaming_api_queue_callback, srv);
    dexi_pubsub_subscribe(mqtt_get_pubsub(srv->mqtt), mqtt_streaming_pubsub_callback, srv);
    mqtt_subscribe(srv->mqtt, MqttQosAtLeastOnce, kMqttStreamingRequestTopic, mqtt_streaming_message_callback, srv);
    dexi_event_loop_run(srv->event_loop);
    dexi_crash("Streaming service ended");
}
