// The status lights service thread: one message at a time from its queue, dispatched by type; the
// frames go to the co-processor, nothing comes back.
#include <cstdlib>
#include <cstring>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "intercom/intercom.h"
#include "status_lights/status_lights.h"

namespace {

// Lets any thread control the lights through one service thread. The public calls pack their
// arguments into a message and queue it; the event loop takes it out, picks a handler by its type,
// and the handler sends a 12-byte frame or answers. The brightness is touched by the service
// thread alone, so it needs no mutex, and a get queued after a set from the same thread sees the
// new value. Only the get waits for its handler, through an API lock.
constexpr const char* kTag = "StatusLights";
// With eight messages waiting, the next post() blocks its caller until the service takes one.
constexpr uint32_t kQueueLength = 8;
constexpr StatusLightsBrightness kStartBrightness = 50;
constexpr size_t kCommandIdOffset = 8;

// The values index kHandlers, so a new type needs its handler at the same position there.
enum StatusLightsMessageType : uint8_t {
    StatusLightsMessageTypeSetBrightness = 0,
    StatusLightsMessageTypeGetBrightness = 1,
    StatusLightsMessageTypeSetRunPreset = 2,
    StatusLightsMessageTypeCount = 3,
};

// Copied by value into and out of the queue. `type` tells which union member is valid:
// `brightness` for a set, `run_preset` for a preset, `answer` for a get.
struct StatusLightsMessage {
    // Null when the caller does not wait for the message to be handled.
    DexiApiLock api_lock;
    StatusLightsMessageType type;
    union {
        StatusLightsBrightness brightness;
        struct {
            StatusLightsPreset preset;
            Color color;
        } run_preset;
        // Points to a local variable of the waiting caller, so it may be written only before the
        // API lock is released.
        StatusLightsBrightness* answer;
    };
};

}  // namespace

struct StatusLights {
    DexiEventLoop* event_loop;
    DexiMessageQueue* queue;
    IntercomChannel* channel;
    StatusLightsBrightness brightness;
};

namespace {

// Taking the array by reference keeps its length in the type: `sizeof frame` is 12 here, where a
// plain pointer would give the size of the pointer.
void send_command(StatusLights* lights, const uint8_t (&frame)[kStatusLightsCommandSize]) {
    // A link that failed for good loses the command; the lights are not worth stopping the device.
    if (intercom_tx(lights->channel, frame, sizeof frame, DexiWaitForever) != sizeof frame) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Command %u not sent: the link is down", frame[kCommandIdOffset]);
    }
}

void handle_set_brightness(StatusLights* lights, StatusLightsMessage& message) {
    // Stored before sending, so a get returns the requested value even when the link loses the
    // command.
    lights->brightness = message.brightness;
    // The value is not clamped to 100: 50 becomes 0.5, 100 becomes 1.0 and 255 becomes 2.55.
    const float level = static_cast<float>(message.brightness) * 0.01f;
    uint8_t frame[kStatusLightsCommandSize] = {};
    std::memcpy(frame, &level, sizeof level);  // little-endian IEEE float, as the peer reads it
    frame[kCommandIdOffset] = StatusLightsCommandIdSetBrightness;
    send_command(lights, frame);
}

void handle_get_brightness(StatusLights* lights, StatusLightsMessage& message) {
    *message.answer = lights->brightness;
}

void handle_run_preset(StatusLights* lights, StatusLightsMessage& message) {
    const Color color = message.run_preset.color;
    // Bytes 1 to 4 are set one by one, so the wire order does not depend on the layout of Color.
    // Opaque red as a static colour gives 1, 0, 0, 255, 255, and the rest stays zero.
    uint8_t frame[kStatusLightsCommandSize] = {message.run_preset.preset, color.b, color.g, color.r, color.a};
    frame[kCommandIdOffset] = StatusLightsCommandIdRunPreset;
    send_command(lights, frame);
}

using Handler = void (*)(StatusLights*, StatusLightsMessage&);
constexpr Handler kHandlers[StatusLightsMessageTypeCount] = {
    handle_set_brightness,
    handle_get_brightness,
    handle_run_preset,
};

void status_lights_message(DexiMessageQueue* queue, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    StatusLightsMessage message;
    // Does not wait: with an empty queue it returns to the event loop, which must stay free for
    // the next event.
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    // Guards the table lookup below, which would otherwise read past the end of kHandlers.
    dexi_check(message.type < StatusLightsMessageTypeCount);
    kHandlers[message.type](lights, message);
    // Has to come last. Once released, the caller of a get returns, and the variable behind
    // `answer` is gone.
    if (message.api_lock != nullptr) dexi_api_lock_unlock(message.api_lock);
}

void post(StatusLights* lights, const StatusLightsMessage& message) {
    dexi_check(dexi_message_queue_put(lights->queue, &message, DexiWaitForever) == DexiStatusOk);
}

}  // namespace

int32_t status_lights_srv(void*) {
    auto* lights = static_cast<StatusLights*>(calloc(1, sizeof(StatusLights)));
    lights->brightness = kStartBrightness;
    lights->event_loop = dexi_event_loop_alloc();
    lights->queue = dexi_message_queue_alloc(kQueueLength, sizeof(StatusLightsMessage));
    dexi_event_loop_subscribe_message_queue(lights->event_loop, lights->queue, DexiEventLoopEventIn,
                                            status_lights_message, lights);
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    // No receive callback or context, since this service expects no data on the channel.
    lights->channel = intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    // Published only now, because a client may post as soon as it can open the record, and the
    // queue and the channel must exist by then.
    dexi_record_create(RECORD_STATUS_LIGHTS, lights);
    dexi_event_loop_run(lights->event_loop);
    dexi_crash("StatusLightsSrv event loop ended");
}

void status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    // Checked in the caller's thread, so a wrong argument stops at the call that made it and not
    // later in the service.
    dexi_check(instance != nullptr && preset < StatusLightsPresetsCount);
    // The empty braces zero the message, which leaves `api_lock` null and tells the service that
    // nobody waits.
    StatusLightsMessage message{};
    message.type = StatusLightsMessageTypeSetRunPreset;
    message.run_preset.preset = preset;
    message.run_preset.color = color;
    post(instance, message);
}

void status_lights_set_brightness(StatusLights* instance, StatusLightsBrightness brightness) {
    dexi_check(instance != nullptr);
    StatusLightsMessage message{};
    message.type = StatusLightsMessageTypeSetBrightness;
    message.brightness = brightness;
    post(instance, message);
}

// Blocks until the service has handled everything queued before it. It must not be called from the
// service thread, which would then wait for itself.
StatusLightsBrightness status_lights_get_brightness(StatusLights* instance) {
    dexi_check(instance != nullptr);
    StatusLightsBrightness brightness = 0;
    StatusLightsMessage message{};
    // Created locked, before the message is posted, so the wait below holds even if the service
    // answers first.
    message.api_lock = dexi_api_lock_alloc_locked();
    message.type = StatusLightsMessageTypeGetBrightness;
    message.answer = &brightness;
    post(instance, message);
    dexi_api_lock_wait_unlock_and_free(message.api_lock);
    return brightness;
}
