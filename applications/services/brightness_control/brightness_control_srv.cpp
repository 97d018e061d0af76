// The brightness control service thread. Requests arrive on its queue and run through a table of
// handlers by type. Light levels arrive from the light sensor's thread as a custom event carrying
// only "the latest level changed": the handler then takes the newest level, so a busy queue can
// delay a level but never lose the last one.
#include <atomic>
#include <cstdlib>

#include "back_display/back_display.h"
#include "brightness_control/brightness_control.h"
#include "brightness_control/brightness_settings.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "front_display/front_display.h"
#include "light_sensor/light_sensor.h"
#include "status_lights/status_lights.h"

namespace {

constexpr const char* kTag = "BrightCtrl";
// Once four requests wait, further callers block until the service takes one.
constexpr uint32_t kQueueLength = 4;
constexpr UserBrightness kUserMax = 100;
constexpr uint8_t kUserPerInternal = 10;
// Levels 0 to 10 inclusive, so the tables below need eleven entries each.
constexpr size_t kInternalLevels = 11;
constexpr uint32_t kLightLevelEvent = 1;

// By internal brightness 0 to 10.
constexpr uint8_t kFrontDisplayBrightness[kInternalLevels] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
// The same index is used in all three tables: a user value of 55 becomes level 5, which gives 43
// for the front display, 17 for the panel's contrast and 50 for the status lights.
constexpr uint8_t kBackPanelContrast[kInternalLevels] = {4, 5, 7, 9, 13, 17, 23, 30, 40, 53, 71};
constexpr uint8_t kStatusLightsBrightness[kInternalLevels] = {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90};

// The values index the handler table, so the order here and there must stay the same.
enum MessageType : uint8_t {
    MessageTypeSetManualBrightness = 0,
    MessageTypeSetAutoBrightness = 1,
    MessageTypeLightSensor = 2,
    MessageTypeSetOverride = 3,
    MessageTypeCount = 4,
};

// The type tells which union member is valid: value for manual, level for the light sensor,
// override for overrides. The automatic request uses none of them.
struct BrightnessControlMessage {
    MessageType type;
    union {
        UserBrightness value;
        uint8_t level;
        struct {
            bool enabled;
            BrightnessControlModule module;
            InternalBrightness value;
        } override;
    };
};

// Limits first, then divides and drops the remainder: 55 gives 5, 9 gives 0 and 255 gives 10. The
// result is a valid table index for any input.
InternalBrightness to_internal(UserBrightness value) {
    return static_cast<InternalBrightness>((value > kUserMax ? kUserMax : value) / kUserPerInternal);
}

}  // namespace

// The mode, the levels and the overrides are changed only during setup and by the handlers, all on
// the service thread, so they need no lock. Other threads go through the queue, the event loop or
// the atomic level.
struct BrightnessControl {
    DexiEventLoop* event_loop;
    DexiMessageQueue* queue;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    StatusLights* status_lights;
    DexiPubSub* light_sensor_events;
    DexiState* state;
    bool is_auto;
    UserBrightness manual_brightness;
    // Kept up to date in manual mode too, so a switch to automatic can use it at once.
    uint8_t last_light_sensor_level;
    bool is_overridden[BrightnessControlModuleCount];
    // On the 0 to 10 scale, and meaningful only while the matching flag is set.
    InternalBrightness brightness_override[BrightnessControlModuleCount];
    // Written by the light sensor's thread and read by the service thread, hence atomic.
    std::atomic<uint8_t> latest_light_level;
};

namespace {

// Picks the source by mode and caps it at 10, because a sensor level is not limited before this
// point and the result indexes tables of eleven entries.
InternalBrightness effective(const BrightnessControl* control) {
    const uint8_t level = control->is_auto ? control->last_light_sensor_level : to_internal(control->manual_brightness);
    return level >= kInternalLevels ? kInternalLevels - 1 : level;
}

// Sends all three outputs each time, whatever changed. An overridden output uses its own level in
// both modes while the others keep following the common one.
void apply(BrightnessControl* control) {
    const InternalBrightness brightness = effective(control);
    dexi_log_print_format(DexiLogLevelDebug, kTag, "Set brightness %hhu", brightness);
    auto value_for = [&](BrightnessControlModule module) {
        return control->is_overridden[module] ? control->brightness_override[module] : brightness;
    };
    front_display_set_brightness(control->front_display,
                                 {kFrontDisplayBrightness[value_for(BrightnessControlModuleFrontDisplay)]});
    back_display_set_contrast(control->back_display, {kBackPanelContrast[value_for(BrightnessControlModuleBackDisplay)]});
    status_lights_set_brightness(control->status_lights,
                                 kStatusLightsBrightness[value_for(BrightnessControlModuleStatusLights)]);
}

// Overrides are left out of the shared state. With a manual value of 75 the setting reads 75 and
// the effective brightness 70, since the level behind it is 7.
void publish(BrightnessControl* control) {
    BrightnessControlState state{};
    state.mode = control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual;
    state.effective_brightness = static_cast<uint8_t>(effective(control) * kUserPerInternal);
    state.brightness_setting = control->manual_brightness;
    dexi_state_set(control->state, &state);
}

// A failed write is only logged: the new brightness stays in effect, but a restart won't bring it
// back.
void save(const BrightnessControl* control) {
    BrightnessSettings settings{};
    settings.mode = control->is_auto ? BrightnessControlBrightnessModeAuto : BrightnessControlBrightnessModeManual;
    settings.brightness = control->manual_brightness;
    if (!brightness_settings_save(settings)) dexi_log_print_format(DexiLogLevelError, kTag, "Failed to save settings");
}

void handle_set_manual(BrightnessControl* control, const BrightnessControlMessage& message) {
    // The mode and the value must be set before the calls below, which all read them from the
    // instance. The outputs change first, so the user does not wait for the file to be written.
    control->is_auto = false;
    control->manual_brightness = message.value > kUserMax ? kUserMax : message.value;
    apply(control);
    save(control);
    publish(control);
}

void handle_set_auto(BrightnessControl* control, const BrightnessControlMessage&) {
    // The manual value is left as it is and saved along with the mode, so it survives a period in
    // automatic mode.
    control->is_auto = true;
    apply(control);
    save(control);
    publish(control);
}

void handle_light_sensor(BrightnessControl* control, const BrightnessControlMessage& message) {
    dexi_log_print_format(DexiLogLevelInfo, kTag, "Light sensor brightness: %hhu", message.level);
    control->last_light_sensor_level = message.level;
    // In manual mode the level is only remembered. In automatic mode it is applied and published
    // but not saved, because it is a measurement and not a setting.
    if (!control->is_auto) return;
    apply(control);
    publish(control);
}

// Overrides are neither saved nor published, so they end with a restart and readers of the state
// don't see them. Clearing one makes its output return to the current common level.
void handle_set_override(BrightnessControl* control, const BrightnessControlMessage& message) {
    dexi_check(message.override.module < BrightnessControlModuleCount);
    control->is_overridden[message.override.module] = message.override.enabled;
    control->brightness_override[message.override.module] = message.override.value;
    apply(control);
}

using Handler = void (*)(BrightnessControl*, const BrightnessControlMessage&);
constexpr Handler kHandlers[MessageTypeCount] = {
    handle_set_manual,
    handle_set_auto,
    handle_light_sensor,
    handle_set_override,
};

void dispatch(BrightnessControl* control, const BrightnessControlMessage& message) {
    // Guards the table access: a type outside the table stops the firmware instead of calling
    // through a wild pointer.
    dexi_check(message.type < MessageTypeCount);
    kHandlers[message.type](control, message);
}

void brightness_control_message(DexiMessageQueue* queue, void* context) {
    BrightnessControlMessage message;
    // Takes at most one request per call and does not wait, so an empty queue just returns to the
    // event loop.
    if (dexi_message_queue_get(queue, &message, 0) != DexiStatusOk) return;
    dispatch(static_cast<BrightnessControl*>(context), message);
}

// On the service thread: the latest light level, however many changes came meanwhile.
void brightness_control_light_level(uint32_t, void* context) {
    auto* control = static_cast<BrightnessControl*>(context);
    // The level skips the queue and goes straight to the handler, so it does not compete with user
    // requests for the four places.
    BrightnessControlMessage message{};
    message.type = MessageTypeLightSensor;
    message.level = control->latest_light_level.load();
    dispatch(control, message);
}

// On the light sensor's thread.
void brightness_control_light_sensor_event(const void* event, void* context) {
    auto* control = static_cast<BrightnessControl*>(context);
    // The level is stored before the event is set. In the other order the handler could read the
    // old level and no further event would announce the new one. If 3, 7 and 5 arrive before the
    // handler runs, it takes 5.
    control->latest_light_level.store(static_cast<const LightSensorEvent*>(event)->light_level.val);
    dexi_event_loop_set_custom_event(control->event_loop, kLightLevelEvent);
}

BrightnessControl* brightness_control_alloc() {
    auto* control = static_cast<BrightnessControl*>(calloc(1, sizeof(BrightnessControl)));
    control->event_loop = dexi_event_loop_alloc();
    control->queue = dexi_message_queue_alloc(kQueueLength, sizeof(BrightnessControlMessage));
    dexi_event_loop_subscribe_message_queue(control->event_loop, control->queue, DexiEventLoopEventIn,
                                            brightness_control_message, control);
    dexi_event_loop_set_custom_event_callback(control->event_loop, brightness_control_light_level, control);
    control->front_display = static_cast<FrontDisplaySrv*>(dexi_record_open(RECORD_FRONT_DISPLAY));
    control->back_display = static_cast<BackDisplaySrv*>(dexi_record_open(RECORD_BACK_DISPLAY));
    control->status_lights = static_cast<StatusLights*>(dexi_record_open(RECORD_STATUS_LIGHTS));
    control->light_sensor_events = static_cast<DexiPubSub*>(dexi_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    // Subscribing comes before reading the current level, so a change between the two steps still
    // leaves an event for the loop. The event loop must already exist, since the callback may run
    // at once on the sensor's thread.
    dexi_pubsub_subscribe(control->light_sensor_events, brightness_control_light_sensor_event, control);
    control->last_light_sensor_level = light_sensor_get_light_level();
    const BrightnessSettings settings = brightness_settings_load();
    control->is_auto = settings.mode == BrightnessControlBrightnessModeAuto;
    // The limits are applied before the value is narrowed to eight bits, where 300 would turn into
    // 44.
    control->manual_brightness = static_cast<UserBrightness>(
        settings.brightness < 0 ? 0 : settings.brightness > kUserMax ? kUserMax : settings.brightness);
    control->state = dexi_state_alloc(sizeof(BrightnessControlState));
    // The first state and the first outputs are set here, before the record exists, so clients
    // never find an empty state. Nothing is saved, as the settings were just loaded.
    publish(control);
    apply(control);
    return control;
}

// Waits without limit for a free place. The service thread must not call this: it is the queue's
// only reader and would wait for itself once the queue is full.
void post(BrightnessControl* control, const BrightnessControlMessage& message) {
    dexi_check(dexi_message_queue_put(control->queue, &message, DexiWaitForever) == DexiStatusOk);
}

}  // namespace

int32_t brightness_control_srv(void*) {
    BrightnessControl* control = brightness_control_alloc();
    dexi_record_create(RECORD_BRIGHTNESS_CONTROL, control);
    dexi_event_loop_run(control->event_loop);
    dexi_crash("BrightnessControl event loop ended");
}

void brightness_control_set_auto_brightness(BrightnessControl* instance) {
    dexi_check(instance != nullptr);
    BrightnessControlMessage message{};
    message.type = MessageTypeSetAutoBrightness;
    post(instance, message);
}

void brightness_control_set_manual_brightness(BrightnessControl* instance, UserBrightness brightness) {
    dexi_check(instance != nullptr);
    BrightnessControlMessage message{};
    message.type = MessageTypeSetManualBrightness;
    message.value = brightness > kUserMax ? kUserMax : brightness;
    post(instance, message);
}

// The state object is created once and the same pointer is returned to each caller. Requests are
// queued, so a read right after one may still show the values from before it.
DexiState* brightness_control_get_state(BrightnessControl* instance) {
    dexi_check(instance != nullptr);
    return instance->state;
}

void brightness_control_set_brightness_override(BrightnessControl* instance, BrightnessControlModule module,
                                                UserBrightness override) {
    dexi_check(instance != nullptr && module < BrightnessControlModuleCount);
    BrightnessControlMessage message{};
    message.type = MessageTypeSetOverride;
    // The override is reduced to a level here, so 85 is kept as 8 and the tables are looked up
    // only when it is applied.
    message.override = {true, module, to_internal(override)};
    post(instance, message);
}

void brightness_control_reset_brightness_override(BrightnessControl* instance, BrightnessControlModule module) {
    dexi_check(instance != nullptr && module < BrightnessControlModuleCount);
    BrightnessControlMessage message{};
    message.type = MessageTypeSetOverride;
    // The value 0 is a filler: with the flag off, the stored override is not used.
    message.override = {false, module, 0};
    post(instance, message);
}
