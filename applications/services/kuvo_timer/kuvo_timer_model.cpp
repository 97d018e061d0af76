// The timer model: modes, states and their transitions, counting whole seconds from the real-time
// clock (the part-second carried to the next poll), the run commands, snapshot capture and apply,
// and the events each transition emits, in their fixed order.
//
// Runs on the timer thread only: command handlers and the poll timer are callbacks of one loop.
#include <cinttypes>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi_hal/rtc.h"
#include "kuvo_timer/kuvo_timer_i.h"
#include "kuvo_timer/kuvo_timer_json.h"

namespace {

// Drives a run by changing one KuvoTimer from two sides, the command handlers and the periodic
// poll, and tells subscribers about it through the pubsub. A profile is loaded first; a start then
// takes the state from Idle to Work, kuvo_timer_update counts the seconds down, and
// kuvo_timer_next_state takes over once an interval is used up. In interval mode
// current_interval_index tells the phase: even is work, odd is rest. A paused run, or an interval
// waiting for its start, keeps its state and merely has is_timer_running cleared. Snapshots turn
// this state into a timestamped record, and a newer one received replaces the run.
constexpr const char* kModeNames[] = {"Off", "Simple", "Interval"};
// Indexed directly by the enum value, as are the other two name tables, so the order of the
// entries must follow the order of the enum.
constexpr const char* kStateNames[] = {"Idle", "Work", "Rest"};
constexpr const char* kProfileNames[] = {"kuvo", "custom"};

// Bounds for the remaining time after an add-time command. The upper one, 86400 s, becomes
// 86400000 ms in a snapshot, which still fits in 32 bits.
constexpr uint32_t kAddTimeMinS = 5 * 60;
constexpr uint32_t kAddTimeMaxS = 24 * 3600;
constexpr uint32_t kInfiniteToSimpleS = 5 * 60;

// The flag counts in interval mode alone. A simple run therefore never continues by itself,
// whatever the interval part of the configuration holds.
bool autostarts(const KuvoTimer* instance) {
    return instance->timer_config.mode == KuvoTimerModeInterval &&
           instance->timer_config.interval.is_autostart_enabled;
}

// The event is a local variable of the notify function that calls this, so the pointer is dead
// once that function returns.
void publish_event(KuvoTimer* instance, KuvoTimerEvent* event) {
    dexi_pubsub_publish(instance->event_pubsub, event);
}

// Gives %llu an argument of exactly the type it expects, whatever the width of time_t.
unsigned long long as_printable(time_t timestamp_ms) {
    return static_cast<unsigned long long>(timestamp_ms);
}

}  // namespace

// ---- Names -------------------------------------------------------------------------------------

const char* const* kuvo_timer_get_mode_names(void) { return kModeNames; }

const char* kuvo_timer_get_mode_name(KuvoTimerMode mode) {
    // Guards the table lookup: a value at or past Max would read beyond the array.
    dexi_check(mode < KuvoTimerModeMax);
    return kModeNames[mode];
}

const char* kuvo_timer_get_state_name(KuvoTimerState state) {
    dexi_check(state < KuvoTimerStateMax);
    return kStateNames[state];
}

const char* kuvo_timer_get_profile_name(KuvoTimerProfileId profile_id) {
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    return kProfileNames[profile_id];
}

// The time_t here holds milliseconds, not the usual seconds. It comes from a clock that can be
// set, so two readings may go backwards; kuvo_timer_update deals with that case.
time_t kuvo_timer_now_ms(void) { return static_cast<time_t>(dexi_hal_rtc_get_timestamp_ms()); }

// ---- Sequence ----------------------------------------------------------------------------------

uint32_t kuvo_timer_calc_remaining_time(const KuvoTimer* instance) {
    // Reads the full length of the interval for the state already stored in the instance, so
    // kuvo_timer_next_state must set the new state before it calls this.
    const KuvoTimerConfig& config = instance->timer_config;
    switch (config.mode) {
    case KuvoTimerModeInfinite:
        // An infinite run has no end to count towards; 0 is a placeholder, and start_timer does
        // not poll in this mode.
        return 0;
    case KuvoTimerModeSimple:
        if (instance->state != KuvoTimerStateWork) dexi_crash("Invalid timer state in simple mode");
        return config.simple.total_time_ms / 1000;
    case KuvoTimerModeInterval:
        if (instance->state == KuvoTimerStateWork) return config.interval.work_time_ms / 1000;
        if (instance->state == KuvoTimerStateRest) return config.interval.rest_time_ms / 1000;
        dexi_crash("Invalid timer state in interval mode");
    default:
        dexi_crash("Invalid KuvoTimerMode value");
    }
}

// Gives the index of the interval about to begin, judged from the state being left. Leaving Idle
// yields 0, so a new run starts at the first work interval even though the index of the previous
// run is still stored.
uint32_t kuvo_timer_calc_interval_index(const KuvoTimer* instance) {
    if (instance->state != KuvoTimerStateIdle && instance->timer_config.mode == KuvoTimerModeInterval) {
        return instance->current_interval_index + 1;
    }
    return 0;
}

// Expects current_interval_index to be advanced already. With 3 cycles the bound is 5: leaving
// work interval 0 or 2 gives index 1 or 3, both below 5, so a rest follows; leaving work interval
// 4 gives 5, and the run ends without a last rest.
KuvoTimerState kuvo_timer_calc_next_state(const KuvoTimer* instance) {
    const bool is_interval = instance->timer_config.mode == KuvoTimerModeInterval;
    switch (instance->state) {
    case KuvoTimerStateIdle:
        return KuvoTimerStateWork;
    case KuvoTimerStateWork: {
        // Unsigned on purpose: 0 cycles wraps to an alternation that never ends by itself.
        const uint32_t last_rest_bound = instance->timer_config.interval.cycles_count * 2u - 1u;
        return is_interval && instance->current_interval_index < last_rest_bound ? KuvoTimerStateRest
                                                                                 : KuvoTimerStateIdle;
    }
    case KuvoTimerStateRest:
        // Rest exists in interval mode only, so another mode here means that state and
        // configuration no longer belong together.
        if (!is_interval) dexi_crash("Invalid timer mode in rest state");
        return KuvoTimerStateWork;
    default:
        dexi_crash("Invalid KuvoTimerState value");
    }
}

// Moves to the next interval or ends the run. A forced move, from a start or a skip, begins the
// next interval at once; an unforced one does so only with autostart and otherwise leaves the
// interval prepared but stopped.
void kuvo_timer_next_state(KuvoTimer* instance, bool is_forced) {
    DEXI_LOG_I(kKuvoTimerTag, "Current state: %s", kuvo_timer_get_state_name(instance->state));
    // The index goes first: it is derived from the old state, and the next state is derived from
    // the new index. With the two lines swapped, a run of 3 cycles would get a rest after its last
    // work interval.
    instance->current_interval_index = kuvo_timer_calc_interval_index(instance);
    instance->state = kuvo_timer_calc_next_state(instance);
    if (instance->state != KuvoTimerStateIdle) {
        // Filled in even when the interval will wait, so that a later start only has to switch the
        // timer on.
        instance->time_elapsed_s = 0;
        instance->time_remaining_s = kuvo_timer_calc_remaining_time(instance);
        if (autostarts(instance) || is_forced) {
            kuvo_timer_start_timer(instance);
            kuvo_timer_notify_state_changed(instance);
            kuvo_timer_notify_tick(instance);
            return;
        }
        // The next interval waits for a start; its state is reported when it begins.
        kuvo_timer_stop_timer(instance);
        kuvo_timer_notify_interval_ended(instance, is_forced);
        return;
    }
    // The run is over. Subscribers hear of the Idle state before the end of the interval, and the
    // index stays at its final value until the next start resets it.
    kuvo_timer_stop_timer(instance);
    kuvo_timer_notify_state_changed(instance);
    kuvo_timer_notify_interval_ended(instance, is_forced);
}

// ---- Counting ----------------------------------------------------------------------------------

uint32_t kuvo_timer_calc_increment(const KuvoTimer* instance) {
    // Demo mode shortens a run by taking bigger steps each second. From 100 s it goes to 40, 10
    // and 5, then one by one to 0. Each threshold equals its step and the comparison is strict, so
    // a step cannot exceed what remains until 0 is reached.
    if (!instance->is_demo_mode_enabled) return 1;
    const uint32_t remaining = instance->time_remaining_s;
    if (remaining > 60) return 60;
    if (remaining > 30) return 30;
    if (remaining > 15) return 15;
    if (remaining > 5) return 5;
    return 1;
}

void kuvo_timer_start_timer(KuvoTimer* instance) {
    // Infinite mode has nothing to count down, so it runs without polling. A change of mode must
    // therefore come before this call, as in kuvo_timer_infinite_to_simple.
    if (instance->timer_config.mode != KuvoTimerModeInfinite) {
        dexi_event_loop_timer_start(instance->poll_timer, kKuvoTimerPollPeriodMs);
    }
    // Counting begins from now, which keeps the time spent paused out of the run. Calling this on
    // a running timer drops the part-second gathered so far.
    instance->prev_tick_timestamp_ms = kuvo_timer_now_ms();
    instance->is_timer_running = true;
}

void kuvo_timer_stop_timer(KuvoTimer* instance) {
    dexi_event_loop_timer_stop(instance->poll_timer);
    instance->is_timer_running = false;
}

bool kuvo_timer_is_running(const KuvoTimer* instance) { return instance->is_timer_running; }

// Catches up on all whole seconds since the last counted one, step by step, because a long gap may
// cross one or more interval ends and the demo increment depends on the time still left.
void kuvo_timer_update(KuvoTimer* instance, time_t timestamp_ms) {
    if (timestamp_ms < instance->prev_tick_timestamp_ms) {
        // The clock was set back: count from the new time, nothing in between.
        instance->prev_tick_timestamp_ms = timestamp_ms;
        kuvo_timer_notify_tick(instance);
        return;
    }
    const uint32_t dt = static_cast<uint32_t>(timestamp_ms - instance->prev_tick_timestamp_ms);
    const uint32_t seconds = dt / 1000;
    // The previous timestamp stays as it is, so that short polls add up until a full second has
    // passed.
    if (seconds == 0) return;
    for (uint32_t step = 0; step < seconds; ++step) {
        const uint32_t increment = kuvo_timer_calc_increment(instance);
        // True only at 0 remaining, since the increment is then 1. An interval of 3 s thus goes 2,
        // 1, 0 and changes over on the fourth second, leaving 0 standing for one second.
        if (instance->time_remaining_s < increment) {
            kuvo_timer_next_state(instance, false);
            // With autostart the new interval is counted down by the rest of the gap.
            if (instance->state == KuvoTimerStateIdle || !autostarts(instance)) break;
            continue;
        }
        instance->time_remaining_s -= increment;
        instance->time_elapsed_s += increment;
        // One tick for the whole gap, sent with the final values. If the last step is a changeover
        // instead, kuvo_timer_next_state sends what is needed.
        if (step == seconds - 1) kuvo_timer_notify_tick(instance);
    }
    // Keeps the part-second for the next poll: with the previous time at 10000 and now at 12700,
    // two seconds are counted and 12000 is stored, so the next second is due at 13000. This also
    // replaces the time that start_timer stored during a changeover.
    instance->prev_tick_timestamp_ms = timestamp_ms - dt % 1000;
}

void kuvo_timer_poll(void* context) {
    auto* instance = static_cast<KuvoTimer*>(context);
    kuvo_timer_update(instance, kuvo_timer_now_ms());
}

// Turns a running infinite timer into a five-minute countdown. The mode is set first because
// start_timer would otherwise not begin to poll.
void kuvo_timer_infinite_to_simple(KuvoTimer* instance) {
    instance->timer_config.mode = KuvoTimerModeSimple;
    instance->time_remaining_s = kInfiniteToSimpleS;
    instance->time_elapsed_s = 0;
    kuvo_timer_start_timer(instance);
    kuvo_timer_notify_mode_changed(instance);
    kuvo_timer_notify_state_changed(instance);
    kuvo_timer_notify_tick(instance);
}

// ---- Snapshots ---------------------------------------------------------------------------------

void kuvo_timer_fill_snapshot_common(const KuvoTimer* instance, KuvoTimerSnapshotCommon* common) {
    memcpy(common->card_id, instance->card_id, sizeof(common->card_id));
    // An interval that waits for its start counts as paused too, since its timer is stopped.
    common->is_paused = !instance->is_timer_running;
}

// Overwrites the last known snapshot with the present state. The fresh timestamp also makes
// kuvo_timer_apply_snapshot ignore whatever was taken at or before this moment.
void kuvo_timer_capture_snapshot(KuvoTimer* instance) {
    KuvoTimerSnapshot& snapshot = instance->last_known_snapshot;
    snapshot.timestamp_ms = kuvo_timer_now_ms();
    if (instance->state == KuvoTimerStateIdle) {
        snapshot.type = KuvoTimerSnapshotTypeNotStarted;
    } else {
        switch (instance->timer_config.mode) {
        case KuvoTimerModeInfinite:
            snapshot.type = KuvoTimerSnapshotTypeInfinite;
            kuvo_timer_fill_snapshot_common(instance, &snapshot.infinite.common);
            break;
        case KuvoTimerModeSimple:
            snapshot.type = KuvoTimerSnapshotTypeSimple;
            kuvo_timer_fill_snapshot_common(instance, &snapshot.simple.common);
            snapshot.simple.time_left_ms = instance->time_remaining_s * 1000;
            break;
        case KuvoTimerModeInterval:
            snapshot.type = KuvoTimerSnapshotTypeInterval;
            kuvo_timer_fill_snapshot_common(instance, &snapshot.interval.common);
            snapshot.interval.state.index = instance->current_interval_index;
            snapshot.interval.state.time_left_ms = instance->time_remaining_s * 1000;
            // The total is taken from the counters, not from the configured length, because added
            // time changes it. With 600 s left and 300 s elapsed it is 900000 ms, from which a
            // receiver can work out the elapsed time again.
            snapshot.interval.state.time_total_ms =
                (instance->time_remaining_s + instance->time_elapsed_s) * 1000;
            snapshot.interval.config = instance->timer_config.interval;
            break;
        default:
            dexi_crash("Invalid KuvoTimerMode value");
        }
    }
    snapshot.app_config = instance->app_config;
}

void kuvo_timer_apply_snapshot(KuvoTimer* instance, const KuvoTimerSnapshot* snapshot) {
    // Equality is refused as well, so the device's own snapshot coming back to it does not restart
    // the run.
    if (instance->last_known_snapshot.timestamp_ms >= snapshot->timestamp_ms) {
        DEXI_LOG_D(kKuvoTimerTag, "Ignoring stale/own snapshot with timestamp %llu",
                   as_printable(snapshot->timestamp_ms));
        return;
    }
    if (!kuvo_timer_snapshot_is_valid(snapshot)) {
        DEXI_LOG_W(kKuvoTimerTag, "Ignoring invalid snapshot with timestamp %llu",
                   as_printable(snapshot->timestamp_ms));
        return;
    }
    // Stops the current run before its state is replaced. A paused snapshot then needs no further
    // step, since the timer is started again below only if the snapshot is running.
    kuvo_timer_stop_timer(instance);
    switch (snapshot->type) {
    case KuvoTimerSnapshotTypeNotStarted:
        instance->state = KuvoTimerStateIdle;
        // The run ended elsewhere: that is now the last known state of the run. It is handed out
        // again, so a theme that names no folder (a stop need not carry one) gives way to ours.
        instance->last_known_snapshot = *snapshot;
        if (!kuvo_timer_common_is_valid_theme_name(snapshot->app_config.theme_name)) {
            instance->last_known_snapshot.app_config = instance->app_config;
        }
        // Returns early: card id, timer configuration and the counters keep their values, and none
        // of the notifications below are sent from here.
        kuvo_timer_exit_app(instance);
        return;
    case KuvoTimerSnapshotTypeInfinite:
        instance->timer_config.mode = KuvoTimerModeInfinite;
        instance->state = KuvoTimerStateWork;
        break;
    case KuvoTimerSnapshotTypeSimple:
        instance->timer_config.mode = KuvoTimerModeSimple;
        instance->state = KuvoTimerStateWork;
        instance->time_elapsed_s = 0;
        instance->time_remaining_s = snapshot->simple.time_left_ms / 1000;
        break;
    case KuvoTimerSnapshotTypeInterval: {
        const KuvoTimerSnapshotInterval& interval = snapshot->interval;
        instance->timer_config.mode = KuvoTimerModeInterval;
        instance->current_interval_index = interval.state.index;
        // The phase is not read from the snapshot but follows from the index: 0 and 2 are work, 1
        // and 3 are rest.
        instance->state = interval.state.index % 2 ? KuvoTimerStateRest : KuvoTimerStateWork;
        instance->time_elapsed_s = (interval.state.time_total_ms - interval.state.time_left_ms) / 1000;
        instance->time_remaining_s = interval.state.time_left_ms / 1000;
        instance->timer_config.interval = interval.config;
        break;
    }
    default:
        dexi_crash("Invalid KuvoTimerSnapshotType value");
    }
    // Keeps the sender's timestamp, so receiving the same snapshot again is ignored as stale.
    instance->last_known_snapshot = *snapshot;
    // Every running type begins with the same common part.
    const KuvoTimerSnapshotCommon& common = snapshot->infinite.common;
    memcpy(instance->card_id, common.card_id, sizeof(instance->card_id));
    instance->app_config = snapshot->app_config;
    // Must come before the next assignment, because start_timer sets the previous tick to now and
    // would wipe out the snapshot's time. For a paused run that assignment has no lasting effect:
    // a later start sets the tick anew.
    if (!common.is_paused) kuvo_timer_start_timer(instance);
    // The next poll counts the time that passed since the snapshot was taken.
    instance->prev_tick_timestamp_ms = snapshot->timestamp_ms;
    kuvo_timer_start_app(instance, &instance->app_config);
    kuvo_timer_notify_mode_changed(instance);
    kuvo_timer_notify_state_changed(instance);
    kuvo_timer_notify_tick(instance);
    kuvo_timer_notify_paused(instance);
    kuvo_timer_schedule_publish_last_known_snapshot(instance);
}

// ---- Notifications -----------------------------------------------------------------------------

void kuvo_timer_notify_tick(KuvoTimer* instance) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeTick;
    event.tick.time_elapsed_s = instance->time_elapsed_s;
    event.tick.time_remaining_s = instance->time_remaining_s;
    publish_event(instance, &event);
}

void kuvo_timer_notify_mode_changed(KuvoTimer* instance) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeModeChanged;
    event.mode_changed.mode = instance->timer_config.mode;
    DEXI_LOG_D(kKuvoTimerTag, "Mode changed: %s", kuvo_timer_get_mode_name(instance->timer_config.mode));
    publish_event(instance, &event);
}

void kuvo_timer_notify_state_changed(KuvoTimer* instance) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeStateChanged;
    event.state_changed.state = instance->state;
    DEXI_LOG_D(kKuvoTimerTag, "State changed: %s", kuvo_timer_get_state_name(instance->state));
    publish_event(instance, &event);
}

void kuvo_timer_notify_interval_ended(KuvoTimer* instance, bool force) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeIntervalEnded;
    event.interval_ended.is_forced = force;
    // The state logged is the one that follows, since kuvo_timer_next_state has already moved on
    // by the time it calls this.
    DEXI_LOG_D(kKuvoTimerTag, "Interval ended: %s", kuvo_timer_get_state_name(instance->state));
    publish_event(instance, &event);
}

void kuvo_timer_notify_paused(KuvoTimer* instance) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypePaused;
    // Derived from the running flag, so the timer must be started or stopped before this is
    // called.
    event.paused.is_paused = !instance->is_timer_running;
    DEXI_LOG_D(kKuvoTimerTag, "Paused: %s", kuvo_timer_get_state_name(instance->state));
    publish_event(instance, &event);
}

void kuvo_timer_notify_snapshot_created(KuvoTimer* instance) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeSnapshotCreated;
    // The event carries its own copy, so a later capture does not alter what was announced.
    event.snapshot_created.snapshot = instance->last_known_snapshot;
    DEXI_LOG_D(kKuvoTimerTag, "Snapshot created with timestamp: %llu",
               as_printable(instance->last_known_snapshot.timestamp_ms));
    publish_event(instance, &event);
}

void kuvo_timer_notify_profile_changed(KuvoTimer* instance, KuvoTimerProfileId profile_id) {
    KuvoTimerEvent event{};
    event.type = KuvoTimerEventTypeProfileChanged;
    event.profile_changed.profile_id = profile_id;
    // Taken from the slot, which must already hold the new profile when this is called.
    event.profile_changed.profile = instance->settings[profile_id].profile;
    const KuvoTimerProfile& profile = event.profile_changed.profile;
    DEXI_LOG_D(kKuvoTimerTag,
               "Profile changed: \"%s\"\r\n\ttitle:     %s\r\n\tcard id:   %s\r\n\ttimestamp: %llu",
               kuvo_timer_get_profile_name(profile_id), profile.metadata.title,
               profile.metadata.card_id, as_printable(profile.timestamp_ms));
    publish_event(instance, &event);
}

// ---- Commands ----------------------------------------------------------------------------------

void kuvo_timer_handle_start(KuvoTimer* instance, KuvoTimerApiMessageData*) {
    DEXI_LOG_I(kKuvoTimerTag, "Starting");
    kuvo_timer_notify_mode_changed(instance);
    if (instance->state == KuvoTimerStateIdle) {
        kuvo_timer_next_state(instance, true);
        DEXI_LOG_I(kKuvoTimerTag, "Started");
    } else {
        kuvo_timer_start_timer(instance);
        kuvo_timer_notify_state_changed(instance);
        kuvo_timer_notify_tick(instance);
        DEXI_LOG_I(kKuvoTimerTag, "Resumed");
    }
    kuvo_timer_publish(instance);
}

void kuvo_timer_handle_stop(KuvoTimer* instance, KuvoTimerApiMessageData*) {
    // A repeated stop has nothing left to end, so it does not publish again.
    if (instance->state == KuvoTimerStateIdle) return;
    instance->state = KuvoTimerStateIdle;
    kuvo_timer_stop_timer(instance);
    DEXI_LOG_I(kKuvoTimerTag, "Stopped");
    kuvo_timer_publish(instance);
}

// Pausing needs a run: a toggle while idle changes nothing.
void kuvo_timer_handle_toggle(KuvoTimer* instance, KuvoTimerApiMessageData*) {
    if (instance->state == KuvoTimerStateIdle) return;
    if (kuvo_timer_is_running(instance)) {
        kuvo_timer_stop_timer(instance);
        DEXI_LOG_I(kKuvoTimerTag, "Paused");
    } else {
        // Also begins an interval that was waiting for its start, because such an interval looks
        // like a paused one.
        kuvo_timer_start_timer(instance);
        DEXI_LOG_I(kKuvoTimerTag, "Resumed");
    }
    kuvo_timer_notify_paused(instance);
    kuvo_timer_publish(instance);
}

void kuvo_timer_handle_skip(KuvoTimer* instance, KuvoTimerApiMessageData*) {
    // Paused runs and waiting intervals cannot be skipped. Idle is covered too, since each path
    // above that sets Idle also stops the timer.
    if (!kuvo_timer_is_running(instance)) return;
    kuvo_timer_next_state(instance, true);
    kuvo_timer_publish(instance);
    DEXI_LOG_I(kKuvoTimerTag, "Skipped");
}

void kuvo_timer_handle_finalize(KuvoTimer* instance, KuvoTimerApiMessageData*) {
    // Acts only once the run is over; a run in progress is left alone.
    if (instance->state != KuvoTimerStateIdle) return;
    kuvo_timer_publish(instance);
    DEXI_LOG_I(kKuvoTimerTag, "Finalized");
}

// Moves the remaining time to the next multiple of the step in the given direction, within 5
// minutes to 24 hours. A run that is paused or idle is left as it is.
void kuvo_timer_handle_add_time(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    const int32_t minutes = data->add_time.time_minutes;
    if (!kuvo_timer_is_running(instance)) return;
    if (minutes == 0) {
        // A step of nothing has no grid to snap to.
        DEXI_LOG_W(kKuvoTimerTag, "Ignoring add time of 0 minutes");
        return;
    }
    if (instance->timer_config.mode == KuvoTimerModeInfinite) {
        // The number of minutes does not matter here: any positive value gives the fixed five
        // minutes. A negative one has nothing to take from.
        if (minutes > 0) kuvo_timer_infinite_to_simple(instance);
        return;
    }
    // Widened to 64 bits before multiplying, because minutes times 60 can exceed 32 bits, and so
    // that the sign can be turned round for any input.
    const int64_t increment = static_cast<int64_t>(minutes) * 60;
    const int64_t remaining = instance->time_remaining_s;
    // Below five minutes the lower clamp would raise the time, so a request to shorten would
    // lengthen the interval instead.
    if (increment < 0 && remaining < kAddTimeMinS) return;
    const int64_t step = increment < 0 ? -increment : increment;
    const int64_t off_grid = remaining % step;
    int64_t updated = remaining + increment;
    // With 1000 s left and steps of 5 minutes, off_grid is 100: adding gives 1200 and subtracting
    // gives 900. On the grid, at 900, a full step is taken to 1200 or 600.
    if (off_grid != 0) updated = increment > 0 ? remaining + (increment - off_grid) : remaining - off_grid;
    if (updated < kAddTimeMinS) updated = kAddTimeMinS;
    if (updated > kAddTimeMaxS) updated = kAddTimeMaxS;
    instance->time_remaining_s = static_cast<uint32_t>(updated);
    // Restarts the current second, so the new value stands for a full second before it is counted
    // down.
    kuvo_timer_start_timer(instance);
    kuvo_timer_notify_tick(instance);
    kuvo_timer_publish(instance);
    DEXI_LOG_I(kKuvoTimerTag, "Interval override");
}

// Copies the slot into the instance, so the run works on its own configuration and later changes
// by commands or snapshots do not reach the stored profile. State and counters are not touched;
// the new lengths are read when the next interval is prepared.
void kuvo_timer_handle_load_profile(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    const KuvoTimerProfileId profile_id = data->load_profile.profile_id;
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    const KuvoTimerSettings& slot = instance->settings[profile_id];
    instance->app_config = slot.profile.app_config;
    instance->timer_config = slot.profile.timer_config;
    memcpy(instance->card_id, slot.profile.metadata.card_id, sizeof(instance->card_id));
    instance->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

// Answers through the caller's pointer, which must stay valid until the command has been handled.
void kuvo_timer_handle_get_run_info(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    KuvoTimerRunInfo* run_info = data->get_run_info.run_info;
    run_info->state = instance->state;
    run_info->config = instance->timer_config;
    run_info->current_interval_idx = instance->current_interval_index;
}

// Hands out the stored snapshot without capturing a new one, so its time left is that of its
// timestamp, not of this moment.
void kuvo_timer_handle_get_snapshot(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    *data->get_snapshot.snapshot = instance->last_known_snapshot;
}

void kuvo_timer_handle_set_snapshot(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    kuvo_timer_apply_snapshot(instance, &data->set_snapshot.snapshot);
}
