// The timer service thread: start-up, the command queue and its handler table, publication to the
// cloud folded into 250 ms windows, the cloud subscriptions, and bringing the timer application
// up or closing it.
//
// Everything here runs on the "KuvoTimer" thread, except the MQTT subscription callbacks, which run
// on the MQTT thread and only post requests.
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "kuvo_timer/kuvo_timer_app.h"
#include "kuvo_timer/kuvo_timer_i.h"
#include "kuvo_timer/kuvo_timer_json.h"

namespace {

// The service both publishes to this topic and subscribes to it, so a snapshot sent by the device
// can be delivered back to it as a cloud message.
constexpr const char* kSnapshotTopic = "kuvo/snapshot";
// Indexed by KuvoTimerProfileId, so the order has to follow the enum: publish_profile and the
// subscriptions both choose the topic by id.
constexpr const char* kProfileTopics[] = {"kuvo/profiles/kuvo", "kuvo/profiles/custom"};

// How long the timer waits for the desktop or the application before it gives up on showing a
// run; the run itself goes on either way.
constexpr uint32_t kAppWaitMs = 3000;
// Pause between two looks at a record or two requests to the desktop; a full wait of 3000 ms makes
// at most about 300 tries.
constexpr uint32_t kAppRetryMs = 10;
// A cloud message waits this long for room in the queue, then is dropped: the timer thread may be
// waiting for the MQTT thread (a publication) while the MQTT thread delivers.
constexpr uint32_t kCloudPostTimeoutMs = 100;

// Indexed by message type, so the order must match the enum. A new type without an entry here
// still compiles but leaves a null pointer that process_api_queue would call.
constexpr KuvoTimerApiHandler kHandlers[KuvoTimerApiMessageTypeMax] = {
    kuvo_timer_handle_start,        kuvo_timer_handle_stop,         kuvo_timer_handle_add_time,
    kuvo_timer_handle_toggle,       kuvo_timer_handle_skip,         kuvo_timer_handle_finalize,
    kuvo_timer_handle_get_run_info, kuvo_timer_handle_get_snapshot, kuvo_timer_handle_set_snapshot,
    kuvo_timer_handle_get_profile,  kuvo_timer_handle_set_profile,  kuvo_timer_handle_load_profile,
    kuvo_timer_handle_get_preset,   kuvo_timer_handle_set_preset,
};

// Takes requests with a zero timeout until the queue is empty, so one wake-up of the event loop
// serves whatever has piled up. Handlers run one after another on the timer thread, and a slow one
// holds up the requests behind it.
void process_api_queue(DexiMessageQueue* queue, void* context) {
    auto* instance = static_cast<KuvoTimer*>(context);
    KuvoTimerApiMessage message;
    while (dexi_message_queue_get(queue, &message, 0) == DexiStatusOk) {
        dexi_check(message.type < KuvoTimerApiMessageTypeMax);
        // The handler works on the local copy of the message, which the next pass of the loop
        // overwrites, so a handler must not keep this pointer.
        kHandlers[message.type](instance, &message.data);
        // Released only after the handler has returned, so a waiting caller finds its result
        // complete. Requests from the cloud carry no lock because nobody waits for them.
        if (message.lock != nullptr) dexi_api_lock_unlock(message.lock);
    }
}

// ---- Publication -------------------------------------------------------------------------------

void publish_last_known_snapshot(KuvoTimer* instance) {
    // Local listeners are told before the cloud is tried, so they hear of the snapshot even when
    // the link refuses the publication.
    kuvo_timer_notify_snapshot_created(instance);
    char* text = kuvo_timer_snapshot_serialize(&instance->last_known_snapshot);
    dexi_check(text != nullptr);
    // Refused while the cloud link is down; the next change is published again.
    mqtt_publish(instance->mqtt, MqttQosAtLeastOnce, kSnapshotTopic, text, strlen(text));
    free(text);
}

// Reads the profile from the settings at the moment of sending, so a publication at the end of a
// window carries the latest values. The id is used as an index unchecked; callers pass one below
// KuvoTimerProfileIdMax.
void publish_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id) {
    kuvo_timer_notify_profile_changed(instance, profile_id);
    char* text = kuvo_timer_profile_serialize(&instance->settings[profile_id].profile);
    dexi_check(text != nullptr);
    mqtt_publish(instance->mqtt, MqttQosAtLeastOnce, kProfileTopics[profile_id], text, strlen(text));
    free(text);
}

// A count of 1 means the only change already went out when the window opened. With three changes
// in one window, the first is sent at once, the count reaches 3, and this sends the last known
// snapshot once more, which covers the second and third.
void snapshot_window_closed(void* context) {
    auto* instance = static_cast<KuvoTimer*>(context);
    if (instance->snapshot_update_count > 1) publish_last_known_snapshot(instance);
    // Back to zero even when nothing was sent, so that the next change is published at once and
    // opens a new window.
    instance->snapshot_update_count = 0;
}

// One timer serves all profiles, so each slot is judged by its own count: with counts of 1 and 3
// only the second is published again, and both go back to 0.
void profile_window_closed(void* context) {
    auto* instance = static_cast<KuvoTimer*>(context);
    for (uint8_t slot = 0; slot < KuvoTimerProfileIdMax; ++slot) {
        if (instance->profile_update_count[slot] > 1) {
            publish_profile(instance, static_cast<KuvoTimerProfileId>(slot));
        }
        instance->profile_update_count[slot] = 0;
    }
}

// ---- Cloud subscriptions (MQTT thread) ---------------------------------------------------------

bool post_from_cloud(KuvoTimer* instance, const KuvoTimerApiMessage* message) {
    if (dexi_message_queue_put(instance->api_queue, message, kCloudPostTimeoutMs) == DexiStatusOk) return true;
    DEXI_LOG_W(kKuvoTimerTag, "Timer busy, cloud message dropped");
    return false;
}

// Parses on the MQTT thread, so a document that cannot be read never takes up room in the queue or
// time on the timer thread.
void on_snapshot_message(const MqttMessage* message, void* context) {
    dexi_check(message != nullptr && context != nullptr);
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
    // Zero-initialised so that the lock stays null: the MQTT thread posts the request and goes on
    // without waiting for the handler.
    KuvoTimerApiMessage request{};
    request.type = KuvoTimerApiMessageTypeSetSnapshot;
    if (!kuvo_timer_snapshot_deserialize(&request.data.set_snapshot.snapshot, data, size)) {
        DEXI_LOG_W(kKuvoTimerTag, "Invalid snapshot data");
        return;
    }
    post_from_cloud(static_cast<KuvoTimer*>(context), &request);
}

// Shared body of the two profile callbacks. A callback is given only the message and its context,
// so each topic has a small function of its own that supplies the profile id.
void on_profile_message(const MqttMessage* message, void* context, KuvoTimerProfileId profile_id) {
    dexi_check(message != nullptr && context != nullptr);
    size_t size = 0;
    const auto* data = static_cast<const char*>(mqtt_message_get_data(message, &size));
    KuvoTimerApiMessage request{};
    request.type = KuvoTimerApiMessageTypeSetProfile;
    // The slot follows from the topic the document came in on, not from anything inside the
    // document.
    request.data.set_profile.profile_id = profile_id;
    if (!kuvo_timer_profile_deserialize(&request.data.set_profile.profile, data, size)) {
        DEXI_LOG_W(kKuvoTimerTag, profile_id == KuvoTimerProfileIdKuvo ? "Invalid kuvo profile data"
                                                                      : "Invalid custom profile data");
        return;
    }
    post_from_cloud(static_cast<KuvoTimer*>(context), &request);
}

void on_kuvo_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(message, context, KuvoTimerProfileIdKuvo);
}

void on_custom_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(message, context, KuvoTimerProfileIdCustom);
}

// ---- Timer application -------------------------------------------------------------------------

bool wait_for_record(const char* name, uint32_t timeout_ms) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from
    // 0xFFFFFFF0 to 0x10 it gives 32. The result is compared with milliseconds, so a tick has to
    // last one millisecond.
    const uint32_t start = dexi_get_tick();
    // The record is looked for before the clock, so one that already exists succeeds without any
    // delay, even with a timeout of 0.
    while (!dexi_record_exists(name)) {
        if (dexi_get_tick() - start >= timeout_ms) return false;
        dexi_delay_ms(kAppRetryMs);
    }
    return true;
}

// The desktop may be busy replacing another application: it is asked again until it takes the
// request or the wait runs out.
bool ask_desktop_for_timer_app() {
    if (!wait_for_record(RECORD_DESKTOP, kAppWaitMs)) return false;
    auto* desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
    const uint32_t start = dexi_get_tick();
    bool replaced = false;
    // The request comes before the time check, so the desktop is asked at least once. Leaving by
    // break keeps replaced false and still reaches the close of the record below.
    while (!(replaced = desktop_replace_current_app(desktop, "kuvo", "timer"))) {
        if (dexi_get_tick() - start >= kAppWaitMs) break;
        dexi_delay_ms(kAppRetryMs);
    }
    dexi_record_close(RECORD_DESKTOP);
    return replaced;
}

}  // namespace

// The event loop comes first because the three timers are created on it. No timer is started here:
// the two window timers are one-shot and are started by the schedule functions.
KuvoTimer* kuvo_timer_alloc(void) {
    auto* instance = static_cast<KuvoTimer*>(malloc(sizeof(KuvoTimer)));
    instance->event_loop = dexi_event_loop_alloc();
    instance->poll_timer = dexi_event_loop_timer_alloc(instance->event_loop, kuvo_timer_poll,
                                                       DexiEventLoopTimerTypePeriodic, instance);
    instance->snapshot_timer = dexi_event_loop_timer_alloc(instance->event_loop, snapshot_window_closed,
                                                           DexiEventLoopTimerTypeOnce, instance);
    instance->profile_timer = dexi_event_loop_timer_alloc(instance->event_loop, profile_window_closed,
                                                          DexiEventLoopTimerTypeOnce, instance);
    instance->api_queue = dexi_message_queue_alloc(kKuvoTimerApiQueueSize, sizeof(KuvoTimerApiMessage));
    instance->event_pubsub = dexi_pubsub_alloc();
    return instance;
}

// The first change of a window is published at once and later ones are only counted, for
// snapshot_window_closed to send as one. The counter has no lock, so this must run on the timer
// thread, where the window callback runs too.
void kuvo_timer_schedule_publish_last_known_snapshot(KuvoTimer* instance) {
    if (instance->snapshot_update_count == 0) publish_last_known_snapshot(instance);
    instance->snapshot_update_count++;
    // Needed after the first change as well: only the end of the window resets the count, and
    // until then nothing more is published at once.
    dexi_event_loop_timer_start(instance->snapshot_timer, kKuvoTimerPublishWindowMs);
}

void kuvo_timer_schedule_publish_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id) {
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    if (instance->profile_update_count[profile_id] == 0) publish_profile(instance, profile_id);
    instance->profile_update_count[profile_id]++;
    dexi_event_loop_timer_start(instance->profile_timer, kKuvoTimerPublishWindowMs);
}

void kuvo_timer_publish(KuvoTimer* instance) {
    // The capture has to come first, because scheduling may send the last known snapshot
    // immediately. To send that snapshot again with its own timestamp, call the schedule function
    // alone.
    kuvo_timer_capture_snapshot(instance);
    kuvo_timer_schedule_publish_last_known_snapshot(instance);
}

// Blocks the timer thread while it waits: up to 3 s for the desktop record, 3 s for its consent
// and 3 s for the application, about 9 s at worst. A failure is only logged, and the caller is not
// told.
void kuvo_timer_start_app(KuvoTimer*, const KuvoAppConfig* app_config) {
    if (!dexi_record_exists(RECORD_KUVO_APP) && !ask_desktop_for_timer_app()) {
        DEXI_LOG_E(kKuvoTimerTag, "Desktop did not start the timer application");
        return;
    }
    if (!wait_for_record(RECORD_KUVO_APP, kAppWaitMs)) {
        DEXI_LOG_E(kKuvoTimerTag, "Timer application did not come up");
        return;
    }
    auto* app = static_cast<KuvoApp*>(dexi_record_open(RECORD_KUVO_APP));
    // Set before the timer is shown, so that the screen comes up with the settings of this run.
    kuvo_set_config(app, app_config);
    kuvo_show_timer(app);
    dexi_record_close(RECORD_KUVO_APP);
}

void kuvo_timer_exit_app(KuvoTimer*) {
    // No record means the application is not open. Unlike the start, this neither waits nor
    // involves the desktop.
    if (!dexi_record_exists(RECORD_KUVO_APP)) return;
    auto* app = static_cast<KuvoApp*>(dexi_record_open(RECORD_KUVO_APP));
    kuvo_request_exit(app);
    dexi_record_close(RECORD_KUVO_APP);
}

// The order matters: settings are loaded and the queue is attached before the MQTT subscriptions,
// whose callbacks can post from another thread as soon as they exist. Requests that arrive before
// the loop runs stay in the queue.
int32_t kuvo_timer_srv(void*) {
    KuvoTimer* instance = kuvo_timer_alloc();
    instance->thread = dexi_thread_get_current();
    instance->mqtt = static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
    kuvo_timer_settings_load(&instance->settings[KuvoTimerProfileIdKuvo], KuvoTimerProfileIdKuvo);
    kuvo_timer_settings_load(&instance->settings[KuvoTimerProfileIdCustom], KuvoTimerProfileIdCustom);
    dexi_event_loop_subscribe_message_queue(instance->event_loop, instance->api_queue, DexiEventLoopEventIn,
                                            process_api_queue, instance);
    mqtt_subscribe(instance->mqtt, MqttQosAtLeastOnce, kSnapshotTopic, on_snapshot_message, instance);
    mqtt_subscribe(instance->mqtt, MqttQosAtLeastOnce, kProfileTopics[KuvoTimerProfileIdKuvo],
                   on_kuvo_profile_message, instance);
    mqtt_subscribe(instance->mqtt, MqttQosAtLeastOnce, kProfileTopics[KuvoTimerProfileIdCustom],
                   on_custom_profile_message, instance);
    // Published last, so whoever finds the record gets an instance with its settings loaded and
    // its queue in service.
    dexi_record_create(RECORD_KUVO_TIMER, instance);
    dexi_event_loop_run(instance->event_loop);
    // The loop is expected to run for as long as the device does, so a return from it is treated
    // as fatal.
    dexi_crash("Timer service ended");
}
