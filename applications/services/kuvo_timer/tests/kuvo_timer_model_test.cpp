// The timer model driven directly on the test thread with chosen clock readings: counting whole
// seconds with the part-second carried, the clock set back, long gaps, demo mode, the interval
// sequence, add time with its grid and limits, snapshot apply, and the crashes for impossible
// states.
#include <string>
#include <vector>

#include "kernel/exit_status.h"
#include "kuvo_timer_scenario.h"

namespace {

using Names = std::vector<std::string>;

// The run's events; publications (SnapshotCreated) fold into windows that the service's loop
// closes, so they are left to the service's scenarios.
Names run_events(const EventRecorder& recorder) {
    Names result;
    for (const std::string& name : recorder.names()) {
        // Dropping the snapshots here lets every expected list below name just the mode, state,
        // tick, pause and end events, in the order they were published.
        if (name != "Snapshot") result.push_back(name);
    }
    return result;
}

// A timer instance owned by the test thread (its loop never runs: the test calls the model as
// the loop would), with the clock at kT0 and an unlinked MQTT service for its publications.
void with_timer(const std::function<void(KuvoTimer*, EventRecorder&)>& body) {
    stand_ins = StandIns{};
    firmware_test_run([&] {
        // The handlers read the device clock, while kuvo_timer_update() is handed its reading as
        // an argument. Setting the clock to kT0 gives both the same base, so `kT0 + n` means n
        // milliseconds after a start.
        dexi_hal_rtc_set_timestamp_ms(kT0);
        KuvoTimer* timer = kuvo_timer_alloc();
        timer->mqtt = start_mqtt();
        strcpy(timer->card_id, kCardId);
        strcpy(timer->app_config.theme_name, "kuvo");
        EventRecorder recorder;
        // Attached before the body runs, so a test also sees events published by its very first
        // call. The recorder lives only as long as this run, as does what it collected.
        recorder.attach(timer->event_pubsub);
        body(timer, recorder);
    });
}

// Starts a run of `config` from Idle at kT0, then forgets the start's events.
void start(KuvoTimer* timer, EventRecorder& recorder, KuvoTimerConfig config) {
    // The configuration is written straight into the timer because the start handler is called
    // with no message data and takes it from there.
    timer->timer_config = config;
    kuvo_timer_handle_start(timer, nullptr);
    recorder.clear();
}

TEST(KuvoTimerModel, APollCountsWholeSecondsAndCarriesThePartSecond) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        start(timer, recorder, simple_config(60000));
        kuvo_timer_update(timer, kT0 + 3700);
        EXPECT_EQ(run_events(recorder), (Names{"Tick 3/57"}));
        // The mark moves forward by the seconds counted, not to the time of the poll. Had it moved
        // to 3700, the poll at 4000 would see only 300 ms and miss the fourth second.
        EXPECT_EQ(timer->prev_tick_timestamp_ms, kT0 + 3000) << "0.7 s carried to the next poll";
        // This is 999 ms after the mark at 3000, one short of a second, so no event is added.
        kuvo_timer_update(timer, kT0 + 3999);
        EXPECT_EQ(run_events(recorder).size(), 1u);
        kuvo_timer_update(timer, kT0 + 4000);
        EXPECT_EQ(run_events(recorder), (Names{"Tick 3/57", "Tick 4/56"}));
    });
}

TEST(KuvoTimerModel, TheClockSetBackCountsNothing) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        start(timer, recorder, simple_config(60000));
        const time_t an_hour_earlier = kT0 - 3600000;
        // A reading before the mark counts no seconds but still publishes a tick and moves the
        // mark back to that reading. Without the move, counting would stall for an hour until the
        // clock caught up; with it, the poll one second later counts 1.
        kuvo_timer_update(timer, an_hour_earlier);
        EXPECT_EQ(run_events(recorder), (Names{"Tick 0/60"}));
        kuvo_timer_update(timer, an_hour_earlier + 1000);
        EXPECT_EQ(run_events(recorder), (Names{"Tick 0/60", "Tick 1/59"}));
    });
}

TEST(KuvoTimerModel, ALongGapWithAutostartCrossesIntervalsInOnePoll) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        start(timer, recorder, interval_config(300000, 300000, 3, true));
        // 300 s of work, its 301st second begins the rest, 300 s of rest, then 98 s of work.
        kuvo_timer_update(timer, kT0 + 700000);
        // Each change of interval uses up a second of its own: 300 + 1 + 300 + 1 + 98 = 700. The
        // seconds in between publish no ticks: there is one tick for each interval entered and one
        // for where the poll ends.
        EXPECT_EQ(run_events(recorder), (Names{"State Rest", "Tick 0/300", "State Work", "Tick 0/300", "Tick 98/202"}));
        // Work and rest share one index, so work 0 and rest 1 are behind and this is the second
        // work interval.
        EXPECT_EQ(timer->current_interval_index, 2u);
        EXPECT_TRUE(kuvo_timer_is_running(timer));
    });
}

TEST(KuvoTimerModel, DemoModeCountsInLargeSteps) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        timer->is_demo_mode_enabled = true;
        start(timer, recorder, simple_config(125000));
        // The first two polls take 60 s each, 125 to 65 to 5. With less than a large step left,
        // the next five take one second each down to 0, and the eighth poll ends the run. Zero is
        // thus shown for one poll before Idle.
        for (int second = 1; second <= 8; ++second) kuvo_timer_update(timer, kT0 + second * 1000);
        EXPECT_EQ(run_events(recorder), (Names{"Tick 60/65", "Tick 120/5", "Tick 121/4", "Tick 122/3", "Tick 123/2",
                                           "Tick 124/1", "Tick 125/0", "State Idle", "Ended"}));
    });
}

TEST(KuvoTimerModel, WithoutAutostartTheNextIntervalWaitsForAStart) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        start(timer, recorder, interval_config(300000, 300000, 2, false));
        // After 300 s the work interval is at zero, and the 301st second moves on to the rest. The
        // state and its full 300 s are already set, but counting stays off.
        kuvo_timer_update(timer, kT0 + 301000);
        EXPECT_EQ(run_events(recorder), (Names{"Ended"})) << "no state event for a waiting interval";
        EXPECT_EQ(timer->state, KuvoTimerStateRest);
        EXPECT_EQ(timer->time_remaining_s, 300u);
        EXPECT_FALSE(kuvo_timer_is_running(timer));

        recorder.clear();
        // A start while an interval waits resumes the sequence at that interval instead of going
        // back to the first work interval. Only now are the mode, state and tick published.
        kuvo_timer_handle_start(timer, nullptr);
        EXPECT_EQ(run_events(recorder), (Names{"Mode Interval", "State Rest", "Tick 0/300"}));
        EXPECT_TRUE(kuvo_timer_is_running(timer));
    });
}

TEST(KuvoTimerModel, SkipWalksTheSequenceAndEndsAfterTheLastWorkInterval) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        start(timer, recorder, interval_config(1200000, 300000, 3, false));
        std::vector<std::string> sequence{"Work 0 1200"};
        // Three cycles make five intervals, indexes 0 to 4, with work on even and rest on odd ones
        // and no rest after the last work. Four skips therefore reach the end of the sequence.
        // Each skip leaves the new interval counting although autostart is off, otherwise the next
        // skip would be ignored.
        for (int i = 0; i < 4; ++i) {
            kuvo_timer_handle_skip(timer, nullptr);
            sequence.push_back(std::string(kuvo_timer_get_state_name(timer->state)) + " " +
                               std::to_string(timer->current_interval_index) + " " +
                               std::to_string(timer->time_remaining_s));
        }
        EXPECT_EQ(sequence, (Names{"Work 0 1200", "Rest 1 300", "Work 2 1200", "Rest 3 300", "Work 4 1200"}));

        kuvo_timer_handle_toggle(timer, nullptr);
        recorder.clear();
        kuvo_timer_handle_skip(timer, nullptr);
        EXPECT_TRUE(run_events(recorder).empty()) << "skip while paused does nothing";

        kuvo_timer_handle_toggle(timer, nullptr);
        recorder.clear();
        kuvo_timer_handle_skip(timer, nullptr);
        // Skipping the last work interval ends the whole run, and the end is marked as forced,
        // unlike one reached by counting down.
        EXPECT_EQ(run_events(recorder), (Names{"State Idle", "Ended forced"}));
        // The index is left one past the last interval, 4, rather than reset to 0.
        EXPECT_EQ(timer->current_interval_index, 5u);
        EXPECT_EQ(timer->last_known_snapshot.type, KuvoTimerSnapshotTypeNotStarted);
    });
}

TEST(KuvoTimerModel, ToggleFlipsCountingAndReportsThePauseFlag) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        start(timer, recorder, simple_config(60000));
        kuvo_timer_handle_toggle(timer, nullptr);
        EXPECT_FALSE(kuvo_timer_is_running(timer));
        // The toggle refreshes the last known snapshot as well as publishing the event, so the two
        // agree on the pause.
        EXPECT_TRUE(timer->last_known_snapshot.simple.common.is_paused);
        kuvo_timer_handle_toggle(timer, nullptr);
        EXPECT_TRUE(kuvo_timer_is_running(timer));
        EXPECT_EQ(run_events(recorder), (Names{"Paused", "Unpaused"}));
    });
}

TEST(KuvoTimerModel, AddTimeSnapsToItsStepWithinFiveMinutesAndADay) {
    struct Case {
        const char* name;
        uint32_t remaining_s;
        int32_t minutes;
        uint32_t expected_s;
        // Whether the request takes effect: if so, one tick and a new snapshot are expected,
        // otherwise no event at all.
        bool changes;
    };
    // The grid is 300 s. From 1040 the neighbours are 900 and 1200, so a step first lands on one
    // of those; from 1200, already on the grid, it moves a full 300. Results stay within 300 and
    // 86400, but a remainder already under 300, such as 299, is left alone and not raised to the
    // minimum.
    const Case cases[] = {
        {"17:20 +5 snaps up", 1040, 5, 1200, true},
        {"17:20 -5 snaps down", 1040, -5, 900, true},
        {"20:00 +5 adds a whole step", 1200, 5, 1500, true},
        {"7:00 -5 stops at 5:00", 420, -5, 300, true},
        {"4:59 -5 does nothing", 299, -5, 299, false},
        {"23:58:00 +5 stops at 24 h", 86280, 5, 86400, true},
        {"a huge step down stops at 5:00", 7200, -1000000, 300, true},
        {"a step of nothing is refused", 1040, 0, 1040, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own timer, so an earlier adjustment cannot shift the next one's
        // starting point.
        with_timer([&](KuvoTimer* timer, EventRecorder& recorder) {
            start(timer, recorder, simple_config(3600000));
            // The remainder is set directly instead of being counted down to, which is why the
            // adjusted tick still reports 0 s elapsed.
            timer->time_remaining_s = c.remaining_s;
            KuvoTimerApiMessageData data{};
            data.add_time.time_minutes = c.minutes;
            kuvo_timer_handle_add_time(timer, &data);
            EXPECT_EQ(timer->time_remaining_s, c.expected_s);
            EXPECT_EQ(run_events(recorder), c.changes ? (Names{"Tick 0/" + std::to_string(c.expected_s)}) : Names{});
            if (c.changes) {
                EXPECT_EQ(timer->last_known_snapshot.simple.time_left_ms, c.expected_s * 1000);
            }
        });
    }
}

TEST(KuvoTimerModel, AddTimeInInfiniteModeBecomesAFiveMinuteCountdown) {
    // The size of a positive step is not used: 30 minutes gives 300 s, not 1800. A negative step
    // has no countdown to shorten and leaves the mode infinite.
    for (const int32_t minutes : {30, -5}) {
        SCOPED_TRACE(minutes);
        with_timer([&](KuvoTimer* timer, EventRecorder& recorder) {
            KuvoTimerConfig infinite{};
            start(timer, recorder, infinite);
            KuvoTimerApiMessageData data{};
            data.add_time.time_minutes = minutes;
            kuvo_timer_handle_add_time(timer, &data);
            if (minutes > 0) {
                EXPECT_EQ(run_events(recorder), (Names{"Mode Simple", "State Work", "Tick 0/300"}));
                kuvo_timer_update(timer, kT0 + 1000);
                EXPECT_EQ(timer->time_remaining_s, 299u) << "the countdown is counted";
            } else {
                EXPECT_TRUE(run_events(recorder).empty());
                EXPECT_EQ(timer->timer_config.mode, KuvoTimerModeInfinite);
            }
        });
    }
}

TEST(KuvoTimerModel, AnAppliedIntervalSnapshotRestoresItsPlaceAndCountsFromItsTimestamp) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        stand_ins_publish_desktop();
        const time_t taken = kT0 - 10000;
        const KuvoTimerSnapshot received = interval_snapshot(taken, 3, 300000, 120000);
        kuvo_timer_apply_snapshot(timer, &received);
        // Elapsed time is the interval's total less what is left: 300 - 120 = 180 s. Index 3 is
        // odd, hence the rest state.
        EXPECT_EQ(run_events(recorder), (Names{"Mode Interval", "State Rest", "Tick 180/120", "Unpaused"}));
        EXPECT_EQ(timer->current_interval_index, 3u);
        // The mark is the moment the snapshot was taken, not the moment it was applied, so time
        // spent in transit is not lost.
        EXPECT_EQ(timer->prev_tick_timestamp_ms, taken);
        EXPECT_STREQ(timer->app_config.theme_name, "keep_out");
        EXPECT_EQ(timer->timer_config.interval.rest_time_ms, 300000u);
        // The ten seconds since the snapshot was taken are counted at the next poll.
        kuvo_timer_update(timer, kT0);
        EXPECT_EQ(timer->time_remaining_s, 110u);

        recorder.clear();
        // Only a strictly newer snapshot is accepted; one with the same timestamp is refused just
        // like an older one.
        for (const time_t timestamp : {taken, taken - 1}) {
            const KuvoTimerSnapshot old = interval_snapshot(timestamp, 0, 300000, 300000);
            kuvo_timer_apply_snapshot(timer, &old);
        }
        // Its timestamp is newer than the applied one, so age is not what rejects it: index 69
        // lies far outside the 0 to 4 that three cycles allow. The log line checked below confirms
        // the reason.
        KuvoTimerSnapshot invalid = interval_snapshot(kT0 + 1, 69, 300000, 300000);
        kuvo_timer_apply_snapshot(timer, &invalid);
        EXPECT_TRUE(run_events(recorder).empty());
        EXPECT_EQ(timer->current_interval_index, 3u);
    });
    const std::string log = firmware_test_log();
    EXPECT_NE(log.find("Ignoring invalid snapshot with timestamp 1767229200001"), std::string::npos);
}

// A stop from elsewhere ends the run here whatever it says of a theme: it shows none.
TEST(KuvoTimerModel, AStopWithoutAThemeEndsTheRun) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        start(timer, recorder, simple_config(600000));
        ASSERT_TRUE(kuvo_timer_is_running(timer));
        // The timestamp is kT0 + 1, just after the start at kT0, because a snapshot that is not
        // newer would be ignored and the run would go on.
        const std::string stop =
            R"({"snapshot":{"type":"NOT_STARTED","kuvo_bar_settings":{"theme":"","show_work_phase_only":false,)"
            R"("trigger_smart_home":false}},"snapshot_timestamp_ms":1767229200001})";
        KuvoTimerSnapshot received{};
        ASSERT_TRUE(kuvo_timer_snapshot_deserialize(&received, stop.data(), stop.size()));
        kuvo_timer_apply_snapshot(timer, &received);
        EXPECT_FALSE(kuvo_timer_is_running(timer));
        EXPECT_EQ(timer->last_known_snapshot.type, KuvoTimerSnapshotTypeNotStarted);
        // The stop is handed out again with a theme that names a folder.
        EXPECT_STREQ(timer->last_known_snapshot.app_config.theme_name, "kuvo");
    });
}

// A paused snapshot restores the run without counting.
TEST(KuvoTimerModel, APausedSnapshotDoesNotCount) {
    with_timer([](KuvoTimer* timer, EventRecorder& recorder) {
        stand_ins_publish_desktop();
        KuvoTimerSnapshot received{};
        received.type = KuvoTimerSnapshotTypeSimple;
        strcpy(received.simple.common.card_id, kCardId);
        received.simple.common.is_paused = true;
        // Milliseconds are cut to whole seconds, so 90500 becomes 90 and the half second is
        // dropped, not rounded up.
        received.simple.time_left_ms = 90500;
        strcpy(received.app_config.theme_name, "kuvo");
        received.timestamp_ms = kT0;
        kuvo_timer_apply_snapshot(timer, &received);
        EXPECT_EQ(run_events(recorder), (Names{"Mode Simple", "State Work", "Tick 0/90", "Paused"}));
        EXPECT_FALSE(kuvo_timer_is_running(timer));
    });
}

TEST(KuvoTimerModelDeath, ImpossibleStatesStopTheSystem) {
    struct Case {
        const char* message;
        std::function<void(KuvoTimer*)> act;
    };
    // Each entry writes a contradictory mode and state directly into a new timer, then calls the
    // one function that must notice it. The interval entry sets no state, relying on the one a new
    // timer has, which is neither work nor rest.
    const Case cases[] = {
        {"Invalid timer state in simple mode",
         [](KuvoTimer* t) { t->timer_config = simple_config(1000); t->state = KuvoTimerStateRest; kuvo_timer_calc_remaining_time(t); }},
        {"Invalid timer state in interval mode",
         [](KuvoTimer* t) { t->timer_config = interval_config(1, 1, 2, false); kuvo_timer_calc_remaining_time(t); }},
        {"Invalid KuvoTimerMode value",
         [](KuvoTimer* t) { t->timer_config.mode = KuvoTimerModeMax; t->state = KuvoTimerStateWork; kuvo_timer_capture_snapshot(t); }},
        {"Invalid timer mode in rest state",
         [](KuvoTimer* t) { t->timer_config = simple_config(1000); t->state = KuvoTimerStateRest; kuvo_timer_calc_next_state(t); }},
        {"Invalid KuvoTimerState value",
         [](KuvoTimer* t) { t->state = KuvoTimerStateMax; kuvo_timer_calc_next_state(t); }},
    };
    for (const Case& c : cases) {
        // The halt ends the process, so EXPECT_EXIT runs the statement in a child. The whole
        // with_timer() call sits inside it so that the timer and its services are created there
        // too, and the message is matched against the child's error output.
        EXPECT_EXIT(with_timer([&](KuvoTimer* timer, EventRecorder&) { c.act(timer); }),
                    testing::ExitedWithCode(kExitStatusHalt), c.message);
    }
    EXPECT_EXIT(with_timer([](KuvoTimer* timer, EventRecorder&) {
                    KuvoTimerProfile profile{};
                    // The cast forces in an id of 2, on which the call must halt instead of
                    // returning with `profile` unfilled.
                    kuvo_timer_get_profile(timer, static_cast<KuvoTimerProfileId>(2), &profile);
                }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

}  // namespace
