// The focus timer service (record "kuvo_timer", thread "KuvoTimer"): one timer run at a time
// (open-ended, a single countdown, or work intervals separated by rest intervals), the two stored
// profiles "kuvo" and "custom", and the timestamped snapshots that keep the run in step with the
// cloud and the phone application.
//
// Every call goes through the service's queue and is served on its thread, one at a time;
// asynchronous calls return at once, blocking ones once the answer is written. Blocking calls
// must not be made from the timer thread itself, nor from an event subscriber (which runs on it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <type_traits>

#include "dexi/core/pubsub.h"

#define RECORD_KUVO_TIMER "kuvo_timer"

// Timestamps are signed 64-bit milliseconds since 1970.
static_assert(sizeof(time_t) == 8 && std::is_signed_v<time_t>);

constexpr size_t kKuvoThemeNameSize = 65;      // 64 characters and the terminator
constexpr size_t kKuvoTimerCardIdSize = 37;    // a 36-character UUID text and the terminator
constexpr size_t kKuvoTimerTitleSize = 129;    // 128 characters and the terminator

enum KuvoTimerMode : uint8_t {
    KuvoTimerModeInfinite = 0,
    KuvoTimerModeSimple = 1,
    KuvoTimerModeInterval = 2,
    KuvoTimerModeMax = 3,
};

enum KuvoTimerState : uint8_t {
    KuvoTimerStateIdle = 0,
    KuvoTimerStateWork = 1,
    KuvoTimerStateRest = 2,
    KuvoTimerStateMax = 3,
};

enum KuvoTimerSnapshotType : uint8_t {
    KuvoTimerSnapshotTypeNotStarted = 0,
    KuvoTimerSnapshotTypeInfinite = 1,
    KuvoTimerSnapshotTypeSimple = 2,
    KuvoTimerSnapshotTypeInterval = 3,
    KuvoTimerSnapshotTypeMax = 4,
};

enum KuvoTimerEventType : uint8_t {
    KuvoTimerEventTypeTick = 0,
    KuvoTimerEventTypeModeChanged = 1,
    KuvoTimerEventTypeStateChanged = 2,
    KuvoTimerEventTypeIntervalEnded = 3,
    KuvoTimerEventTypePaused = 4,
    KuvoTimerEventTypeProfileChanged = 5,
    KuvoTimerEventTypeSnapshotCreated = 6,
    KuvoTimerEventTypeMax = 7,
};

enum KuvoTimerProfileId : uint8_t {
    KuvoTimerProfileIdKuvo = 0,
    KuvoTimerProfileIdCustom = 1,
    KuvoTimerProfileIdMax = 2,
};

enum KuvoTimerSetProfileResult : uint8_t {
    KuvoTimerSetProfileResultRejectedInvalid = 0,
    KuvoTimerSetProfileResultRejectedOutdated = 1,
    KuvoTimerSetProfileResultRejectedOwn = 2,
    KuvoTimerSetProfileResultAccepted = 3,
    KuvoTimerSetProfileResultMax = 4,
};

// ---- Configuration -----------------------------------------------------------------------------

typedef struct {
    uint32_t total_time_ms;
} KuvoTimerSimpleConfig;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    uint32_t cycles_count;  // number of work intervals
    bool is_autostart_enabled;  // the next interval starts by itself when one ends
} KuvoTimerIntervalConfig;

// Infinite mode uses no member of the union; the simple total and the interval work time share
// their storage.
typedef struct {
    KuvoTimerMode mode;
    union {
        KuvoTimerSimpleConfig simple;
        KuvoTimerIntervalConfig interval;
    };
} KuvoTimerConfig;

// What the timer application shows: its theme (a folder name: letters, digits, '-' and '_') and
// two behaviour flags.
typedef struct {
    char theme_name[kKuvoThemeNameSize];
    bool is_smart_home_enabled;
    bool is_show_work_only_enabled;
} KuvoAppConfig;

typedef struct {
    KuvoTimerState state;
    KuvoTimerConfig config;
    uint32_t current_interval_idx;
} KuvoTimerRunInfo;

// ---- Snapshots ---------------------------------------------------------------------------------

typedef struct {
    char card_id[kKuvoTimerCardIdSize];
    bool is_paused;
} KuvoTimerSnapshotCommon;

typedef struct {
    KuvoTimerSnapshotCommon common;
} KuvoTimerSnapshotInfinite;

typedef struct {
    KuvoTimerSnapshotCommon common;
    uint32_t time_left_ms;
} KuvoTimerSnapshotSimple;

typedef struct {
    uint32_t index;  // position in the sequence: even = work interval, odd = rest interval
    uint32_t time_total_ms;
    uint32_t time_left_ms;
} KuvoTimerIntervalState;

typedef struct {
    KuvoTimerSnapshotCommon common;
    KuvoTimerIntervalState state;
    KuvoTimerIntervalConfig config;
} KuvoTimerSnapshotInterval;

// The complete, timestamped description of a run. Every variant begins with `common`.
typedef struct {
    KuvoTimerSnapshotType type;
    union {
        KuvoTimerSnapshotInfinite infinite;
        KuvoTimerSnapshotSimple simple;
        KuvoTimerSnapshotInterval interval;
    };
    KuvoAppConfig app_config;
    time_t timestamp_ms;
} KuvoTimerSnapshot;

// ---- Profiles ----------------------------------------------------------------------------------

typedef struct {
    int32_t sort_order;
    char title[kKuvoTimerTitleSize];
    char card_id[kKuvoTimerCardIdSize];
} KuvoTimerMetadata;

typedef struct {
    KuvoAppConfig app_config;
    KuvoTimerConfig timer_config;
    KuvoTimerMetadata metadata;
    time_t timestamp_ms;  // when the profile last changed
} KuvoTimerProfile;

// One profile slot: the shared profile and the device-only demo flag.
typedef struct {
    KuvoTimerProfile profile;
    bool is_demo_mode_enabled;
} KuvoTimerSettings;

// The timer application's editable view of a slot.
typedef struct {
    KuvoAppConfig app_config;
    KuvoTimerConfig timer_config;
    bool is_demo_mode_enabled;
} KuvoTimerPreset;

// ---- Events ------------------------------------------------------------------------------------

typedef struct {
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
} KuvoTimerEventTick;

typedef struct {
    KuvoTimerMode mode;
} KuvoTimerEventModeChanged;

typedef struct {
    KuvoTimerState state;
} KuvoTimerEventStateChanged;

typedef struct {
    bool is_forced;
} KuvoTimerEventIntervalEnded;

typedef struct {
    bool is_paused;
} KuvoTimerEventPaused;

typedef struct {
    KuvoTimerProfileId profile_id;
    KuvoTimerProfile profile;
} KuvoTimerEventProfileChanged;

typedef struct {
    KuvoTimerSnapshot snapshot;
} KuvoTimerEventSnapshotCreated;

// Published on the timer's event channel, on the timer thread. Cleared to zero before the payload
// is filled.
typedef struct {
    KuvoTimerEventType type;
    union {
        KuvoTimerEventTick tick;
        KuvoTimerEventModeChanged mode_changed;
        KuvoTimerEventStateChanged state_changed;
        KuvoTimerEventIntervalEnded interval_ended;
        KuvoTimerEventPaused paused;
        KuvoTimerEventProfileChanged profile_changed;
        KuvoTimerEventSnapshotCreated snapshot_created;
    };
} KuvoTimerEvent;

typedef struct KuvoTimer KuvoTimer;

#ifdef __cplusplus
extern "C" {
#endif

// The service thread's body: loads both profile slots, publishes the record "kuvo_timer" and
// serves it for ever.
int32_t kuvo_timer_srv(void* context);

// ---- Commands (asynchronous) -------------------------------------------------------------------

void kuvo_timer_start(KuvoTimer* instance);
void kuvo_timer_stop(KuvoTimer* instance);
void kuvo_timer_toggle(KuvoTimer* instance);
void kuvo_timer_skip(KuvoTimer* instance);
void kuvo_timer_finalize(KuvoTimer* instance);
// Moves the remaining time to the next multiple of the step (minutes, not 0) in its direction.
void kuvo_timer_add_time(KuvoTimer* instance, int32_t time_minutes);
// Applied only when strictly newer than the last known snapshot, and valid.
void kuvo_timer_set_snapshot(KuvoTimer* instance, const KuvoTimerSnapshot* snapshot);
void kuvo_timer_set_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                            const KuvoTimerProfile* profile);
// Makes the slot's configuration the timer's; the run itself is not touched.
void kuvo_timer_load_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id);
void kuvo_timer_set_preset(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                           const KuvoTimerPreset* preset);

// ---- Queries and blocking commands -------------------------------------------------------------

void kuvo_timer_get_run_info(KuvoTimer* instance, KuvoTimerRunInfo* run_info);
// The last snapshot captured by a command or accepted from elsewhere.
void kuvo_timer_get_snapshot(KuvoTimer* instance, KuvoTimerSnapshot* snapshot);
void kuvo_timer_get_profile(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                            KuvoTimerProfile* profile);
void kuvo_timer_get_preset(KuvoTimer* instance, KuvoTimerProfileId profile_id,
                           KuvoTimerPreset* preset);
// As kuvo_timer_set_profile, but waits and tells whether the profile was taken.
KuvoTimerSetProfileResult kuvo_timer_set_profile_blocking(KuvoTimer* instance,
                                                          KuvoTimerProfileId profile_id,
                                                          const KuvoTimerProfile* profile);

// ---- Direct ------------------------------------------------------------------------------------

DexiPubSub* kuvo_timer_get_pubsub(KuvoTimer* instance);
// "Off", "Simple", "Interval", in mode order.
const char* const* kuvo_timer_get_mode_names(void);
const char* kuvo_timer_get_mode_name(KuvoTimerMode mode);
const char* kuvo_timer_get_state_name(KuvoTimerState state);
// "kuvo" or "custom".
const char* kuvo_timer_get_profile_name(KuvoTimerProfileId profile_id);

#ifdef __cplusplus
}
#endif
