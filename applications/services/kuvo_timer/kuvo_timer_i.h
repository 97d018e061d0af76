// Inside the timer service: the instance (run state, profile slots and the service's own objects),
// the API messages, and the operations the message handlers and the poll timer share. Everything
// here runs on the timer thread only, so nothing takes a lock.
#pragma once

#include "dexi/core/api_lock.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/thread.h"
#include "kuvo_timer/kuvo_timer.h"
#include "mqtt/mqtt.h"

constexpr const char* kKuvoTimerTag = "KuvoTimer";
constexpr uint32_t kKuvoTimerApiQueueSize = 4;
constexpr uint32_t kKuvoTimerPollPeriodMs = 33;
constexpr uint32_t kKuvoTimerPublishWindowMs = 250;

struct KuvoTimer {
    // ---- Run state ----
    KuvoTimerState state;
    KuvoAppConfig app_config;
    KuvoTimerConfig timer_config;
    time_t prev_tick_timestamp_ms;  // clock time up to which time has been counted
    uint32_t current_interval_index;
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
    char card_id[kKuvoTimerCardIdSize];
    KuvoTimerSnapshot last_known_snapshot;
    bool is_timer_running;
    bool is_demo_mode_enabled;

    // ---- Service ----
    DexiThread* thread;
    DexiEventLoop* event_loop;
    DexiEventLoopTimer* poll_timer;
    DexiEventLoopTimer* snapshot_timer;
    DexiEventLoopTimer* profile_timer;
    DexiMessageQueue* api_queue;
    DexiPubSub* event_pubsub;
    Mqtt* mqtt;
    KuvoTimerSettings settings[KuvoTimerProfileIdMax];
    uint32_t snapshot_update_count;
    uint32_t profile_update_count[KuvoTimerProfileIdMax];
};

enum KuvoTimerApiMessageType : uint8_t {
    KuvoTimerApiMessageTypeStart = 0,
    KuvoTimerApiMessageTypeStop = 1,
    KuvoTimerApiMessageTypeAddTime = 2,
    KuvoTimerApiMessageTypeToggle = 3,
    KuvoTimerApiMessageTypeSkip = 4,
    KuvoTimerApiMessageTypeFinalize = 5,
    KuvoTimerApiMessageTypeGetRunInfo = 6,
    KuvoTimerApiMessageTypeGetSnapshot = 7,
    KuvoTimerApiMessageTypeSetSnapshot = 8,
    KuvoTimerApiMessageTypeGetProfile = 9,
    KuvoTimerApiMessageTypeSetProfile = 10,
    KuvoTimerApiMessageTypeLoadProfile = 11,
    KuvoTimerApiMessageTypeGetPreset = 12,
    KuvoTimerApiMessageTypeSetPreset = 13,
    KuvoTimerApiMessageTypeMax = 14,
};

// Values travel by copy, so an asynchronous caller's data need not outlive its request.
typedef union {
    struct {
        int32_t time_minutes;
    } add_time;
    struct {
        KuvoTimerSnapshot* snapshot;
    } get_snapshot;
    struct {
        KuvoTimerSnapshot snapshot;
    } set_snapshot;
    struct {
        KuvoTimerRunInfo* run_info;
    } get_run_info;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerProfile* profile;
    } get_profile;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerProfile profile;
        KuvoTimerSetProfileResult* result;  // null for a request nobody waits for
    } set_profile;
    struct {
        KuvoTimerProfileId profile_id;
    } load_profile;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerPreset* preset;
    } get_preset;
    struct {
        KuvoTimerProfileId profile_id;
        KuvoTimerPreset preset;
    } set_preset;
} KuvoTimerApiMessageData;

typedef struct {
    KuvoTimerApiMessageType type;
    KuvoTimerApiMessageData data;
    DexiApiLock lock;  // null for an asynchronous request
} KuvoTimerApiMessage;

typedef void (*KuvoTimerApiHandler)(KuvoTimer* instance, KuvoTimerApiMessageData* data);

// ---- Model (kuvo_timer_model.cpp) --------------------------------------------------------------

uint32_t kuvo_timer_calc_remaining_time(const KuvoTimer* instance);
uint32_t kuvo_timer_calc_interval_index(const KuvoTimer* instance);
KuvoTimerState kuvo_timer_calc_next_state(const KuvoTimer* instance);
void kuvo_timer_next_state(KuvoTimer* instance, bool is_forced);
uint32_t kuvo_timer_calc_increment(const KuvoTimer* instance);
void kuvo_timer_start_timer(KuvoTimer* instance);
void kuvo_timer_stop_timer(KuvoTimer* instance);
bool kuvo_timer_is_running(const KuvoTimer* instance);
void kuvo_timer_update(KuvoTimer* instance, time_t timestamp_ms);
// The poll timer's callback: counts up to the clock's current time.
void kuvo_timer_poll(void* context);
void kuvo_timer_infinite_to_simple(KuvoTimer* instance);
void kuvo_timer_capture_snapshot(KuvoTimer* instance);
void kuvo_timer_fill_snapshot_common(const KuvoTimer* instance, KuvoTimerSnapshotCommon* common);
void kuvo_timer_apply_snapshot(KuvoTimer* instance, const KuvoTimerSnapshot* snapshot);
// The clock's current time in milliseconds since 1970.
time_t kuvo_timer_now_ms(void);

void kuvo_timer_notify_tick(KuvoTimer* instance);
void kuvo_timer_notify_mode_changed(KuvoTimer* instance);
void kuvo_timer_notify_state_changed(KuvoTimer* instance);
void kuvo_timer_notify_interval_ended(KuvoTimer* instance, bool force);
void kuvo_timer_notify_paused(KuvoTimer* instance);
void kuvo_timer_notify_snapshot_created(KuvoTimer* instance);
void kuvo_timer_notify_profile_changed(KuvoTimer* instance, KuvoTimerProfileId profile_id);

// Command handlers of the run (table entries of the service).
void kuvo_timer_handle_start(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_stop(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_add_time(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_toggle(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_skip(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_finalize(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_get_run_info(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_get_snapshot(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_set_snapshot(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_load_profile(KuvoTimer* instance, KuvoTimerApiMessageData* data);

// ---- Profiles (kuvo_timer_profiles.cpp) --------------------------------------------------------

// Reads the slot's file; a slot that is not usable (configuration unset, theme or card id empty)
// becomes its built-in default as a whole and is written back. In the calling thread's data folder.
void kuvo_timer_settings_load(KuvoTimerSettings* settings, KuvoTimerProfileId profile_id);
bool kuvo_timer_settings_save(const KuvoTimerSettings* settings, KuvoTimerProfileId profile_id);
const KuvoTimerSettings* kuvo_timer_settings_default(KuvoTimerProfileId profile_id);
// The accept rule for an incoming profile; stores, saves and schedules publication as it decides.
KuvoTimerSetProfileResult kuvo_timer_accept_profile(KuvoTimer* instance,
                                                    KuvoTimerProfileId profile_id,
                                                    const KuvoTimerProfile* profile);

void kuvo_timer_handle_get_profile(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_set_profile(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_get_preset(KuvoTimer* instance, KuvoTimerApiMessageData* data);
void kuvo_timer_handle_set_preset(KuvoTimer* instance, KuvoTimerApiMessageData* data);

// ---- Service (kuvo_timer_srv.cpp) --------------------------------------------------------------

// The instance with its loop, timers, queue and channel, created in the calling thread (which
// owns the loop). The run state is Idle, Infinite, not running, last snapshot NotStarted at 0.
KuvoTimer* kuvo_timer_alloc(void);

// Publication with coalescing: the first request of a window goes out at once, the last state of
// a burst once more when the window closes.
void kuvo_timer_schedule_publish_last_known_snapshot(KuvoTimer* instance);
void kuvo_timer_schedule_publish_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id);
// Captures a snapshot and schedules its publication.
void kuvo_timer_publish(KuvoTimer* instance);

// Brings the timer application up with `app_config` on the timer screen, or closes it. Every wait
// is bounded: a desktop or application that does not answer is logged and left.
void kuvo_timer_start_app(KuvoTimer* instance, const KuvoAppConfig* app_config);
void kuvo_timer_exit_app(KuvoTimer* instance);
