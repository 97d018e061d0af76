// Runs that arrive from the cloud bring the timer application to the screen through the desktop,
// and runs that end elsewhere close it. The desktop and the application are stand-ins here; the
// timer must carry on whatever they do.
#include <string>
#include <vector>

#include "kuvo_timer_scenario.h"

// ---- Stand-ins ---------------------------------------------------------------------------------

StandIns stand_ins;

// The service only passes pointers to Desktop and KuvoApp around, so a placeholder member is
// enough to have an object whose address can be published as a record.
struct Desktop {
    int unused;
};
struct KuvoApp {
    int unused;
};

namespace {
Desktop the_desktop;
KuvoApp the_app;
}  // namespace

// Tests decide when each record appears. Until then wait_for_record in the service keeps polling,
// which is how a missing desktop or application is acted out.
void stand_ins_publish_desktop() { dexi_record_create(RECORD_DESKTOP, &the_desktop); }
void stand_ins_publish_app() { dexi_record_create(RECORD_KUVO_APP, &the_app); }

// Notes the call before deciding the answer, so refused requests show up in the list too. With two
// refusals set, the service has to ask three times and three "replace" entries are recorded.
bool desktop_replace_current_app(Desktop*, const char* app_name, const char* args) {
    stand_ins.calls.push_back(std::string("replace ") + app_name + " " + args);
    if (stand_ins.desktop_never_accepts) return false;
    if (stand_ins.desktop_refusals > 0) {
        --stand_ins.desktop_refusals;
        return false;
    }
    // Acceptance and the arrival of the application are separate: with app_comes_up false the
    // desktop says yes, but the record the service waits for next never appears.
    if (stand_ins.app_comes_up) stand_ins_publish_app();
    return true;
}

// Keeps only the theme name, which is enough to tell whose configuration arrived and that it came
// before show_timer.
void kuvo_set_config(KuvoApp*, const KuvoAppConfig* config) {
    stand_ins.calls.push_back(std::string("set_config ") + config->theme_name);
}
void kuvo_show_timer(KuvoApp*) { stand_ins.calls.push_back("show_timer"); }
void kuvo_request_exit(KuvoApp*) { stand_ins.calls.push_back("request_exit"); }

namespace {

using Calls = std::vector<std::string>;

class TimerAppTest : public TimerScenario {
protected:
    // Boots the device once for each call and hands the body just the timer, the broker and the
    // recorder.
    void run_timer(const std::function<void(KuvoTimer*, FakeBroker&, EventRecorder&)>& body) {
        boot([&](Device& device) { body(device.timer, device.broker, device.recorder); });
    }

    static std::string snapshot_json(const KuvoTimerSnapshot& snapshot) {
        // The serializer hands over a heap text, which is copied and then released. The snapshot
        // has to be one it can write, as a null result is not handled here.
        char* text = kuvo_timer_snapshot_serialize(&snapshot);
        std::string copy = text;
        free(text);
        return copy;
    }
};

TEST_F(TimerAppTest, ACloudRunWhileTheAppIsClosedBringsItUpThroughTheDesktop) {
    stand_ins.desktop_refusals = 2;  // busy replacing another application at first
    run_timer([](KuvoTimer* timer, FakeBroker& broker, EventRecorder& recorder) {
        stand_ins_publish_desktop();
        // Interval 1 is the first rest. With 200 of its 300 s left at the timestamp, 100 s are
        // done, hence "Tick 100/200"; the timestamp lies one second before kT0, so the next poll
        // gives "Tick 101/199".
        const KuvoTimerSnapshot sent = interval_snapshot(kT0 - 1000, 1, 300000, 200000);
        broker.deliver("kuvo/snapshot", snapshot_json(sent));
        // Long enough for the two refused requests, 10 ms apart, and for the 250 ms publication
        // window to close, so a second publication would be seen by the size check below.
        dexi_delay_ms(500);

        EXPECT_EQ(stand_ins.calls, (Calls{"replace kuvo timer", "replace kuvo timer", "replace kuvo timer",
                                          "set_config keep_out", "show_timer"}));
        // Counting goes on from the snapshot's own timestamp: a second had passed by the next poll.
        EXPECT_EQ(recorder.names(), (std::vector<std::string>{"Mode Interval", "State Rest", "Tick 100/200",
                                                              "Unpaused", "Snapshot", "Tick 101/199"}));
        // The accepted snapshot goes out again unchanged: its own timestamp, no new capture.
        ASSERT_EQ(broker.on("kuvo/snapshot").size(), 1u);
        EXPECT_EQ(broker.on("kuvo/snapshot")[0].payload, snapshot_json(sent));

        // The cloud echoes it back: the same timestamp is ignored.
        recorder.clear();
        broker.deliver("kuvo/snapshot", snapshot_json(sent));
        KuvoTimerRunInfo info{};
        // This request queues up behind the echo, so once it returns the echo has been handled and
        // the checks need no delay.
        kuvo_timer_get_run_info(timer, &info);
        EXPECT_TRUE(recorder.names().empty());
        EXPECT_EQ(info.state, KuvoTimerStateRest);
    });
    // The number is the snapshot's own timestamp, kT0 - 1000, which puts kT0 at 1767229200000.
    EXPECT_NE(firmware_test_log().find("Ignoring stale/own snapshot with timestamp 1767229199000"), std::string::npos);
}

// Both passes deliver the same stop. Without an application record kuvo_timer_exit_app returns
// early and nothing is called; with one, the exit request is the only call.
TEST_F(TimerAppTest, ARunEndedElsewhereClosesTheAppOnlyIfItIsOpen) {
    for (const bool app_open : {false, true}) {
        SCOPED_TRACE(app_open ? "app open" : "app closed");
        stand_ins = StandIns{};
        run_timer([&](KuvoTimer* timer, FakeBroker& broker, EventRecorder& recorder) {
            stand_ins_publish_desktop();
            KuvoTimerRunInfo info{};
            if (app_open) {
                stand_ins_publish_app();
                // Interval 0 with its whole length left: a work interval just begun, so that there
                // is a run for the stop to end.
                const KuvoTimerSnapshot running = interval_snapshot(kT0, 0, 300000, 300000);
                kuvo_timer_set_snapshot(timer, &running);
                kuvo_timer_get_run_info(timer, &info);
                ASSERT_EQ(info.state, KuvoTimerStateWork);
            }
            KuvoTimerSnapshot ended{};
            ended.type = KuvoTimerSnapshotTypeNotStarted;
            strcpy(ended.app_config.theme_name, "kuvo");
            // Five seconds later than the running snapshot; a stop that is not newer would be
            // ignored as stale.
            ended.timestamp_ms = kT0 + 5000;
            // Showing the run has already left set_config and show_timer in the list and events in
            // the recorder. Clearing both leaves only what the stop causes.
            stand_ins.calls.clear();
            recorder.clear();
            broker.deliver("kuvo/snapshot", snapshot_json(ended));

            KuvoTimerSnapshot last{};
            kuvo_timer_get_snapshot(timer, &last);
            EXPECT_EQ(last.type, KuvoTimerSnapshotTypeNotStarted) << "the device no longer reports the old run";
            EXPECT_EQ(last.timestamp_ms, kT0 + 5000);
            kuvo_timer_get_run_info(timer, &info);
            EXPECT_EQ(info.state, KuvoTimerStateIdle);
            // A stop taken from the cloud raises no event of its own, not even for the change to
            // idle.
            EXPECT_TRUE(recorder.names().empty());
            EXPECT_EQ(stand_ins.calls, app_open ? Calls{"request_exit"} : Calls{});
        });
    }
}

// The desktop or the application may never answer: the timer logs it, keeps the run it applied
// and goes on serving its callers.
TEST_F(TimerAppTest, ADesktopOrAppThatNeverAnswersDoesNotHangTheTimer) {
    // The three switches pick the wait that runs out: for the desktop's record, for its consent,
    // or for the application's record. The error text shows at which of them the service gave up.
    struct Case {
        const char* name;
        bool desktop;
        bool desktop_never_accepts;
        bool app_comes_up;
        const char* error;
    };
    const Case cases[] = {
        {"no desktop", false, false, true, "Desktop did not start the timer application"},
        {"desktop never takes the request", true, true, true, "Desktop did not start the timer application"},
        {"application never comes up", true, false, false, "Timer application did not come up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stand_ins = StandIns{};
        stand_ins.desktop_never_accepts = c.desktop_never_accepts;
        stand_ins.app_comes_up = c.app_comes_up;
        run_timer([&](KuvoTimer* timer, FakeBroker&, EventRecorder&) {
            if (c.desktop) stand_ins_publish_desktop();
            const uint32_t start = firmware_test_now_ms();
            // Interval 2 is the second work interval, so finding index 2 afterwards proves that
            // the run came from this snapshot and was kept although nothing could be shown.
            const KuvoTimerSnapshot sent = interval_snapshot(kT0, 2, 300000, 300000);
            kuvo_timer_set_snapshot(timer, &sent);
            KuvoTimerRunInfo info{};
            kuvo_timer_get_run_info(timer, &info);
            EXPECT_EQ(info.state, KuvoTimerStateWork);
            EXPECT_EQ(info.current_interval_idx, 2u);
            // Each case runs out a single wait of about 3 s. The bound also exceeds the 9 s that
            // all three waits would take together.
            EXPECT_LT(firmware_test_now_ms() - start, 10000u);
        });
        EXPECT_NE(firmware_test_log().find(c.error), std::string::npos) << firmware_test_log();
    }
}

TEST_F(TimerAppTest, MalformedCloudDocumentsAreLoggedAndDropped) {
    run_timer([](KuvoTimer* timer, FakeBroker& broker, EventRecorder& recorder) {
        // A text cut off in the middle, an array and an object without any of its keys: each fails
        // in the reader on the MQTT side, so no request reaches the timer.
        broker.deliver("kuvo/snapshot", "{\"snapshot\":");
        broker.deliver("kuvo/profiles/kuvo", "[]");
        broker.deliver("kuvo/profiles/custom", "{}");
        KuvoTimerRunInfo info{};
        kuvo_timer_get_run_info(timer, &info);
        EXPECT_EQ(info.state, KuvoTimerStateIdle);
        EXPECT_TRUE(recorder.names().empty());
        EXPECT_TRUE(broker.publications.empty());
    });
    // There is a separate line for each topic, so finding all three shows that each document was
    // refused by the callback it was meant for.
    for (const char* line : {"Invalid snapshot data", "Invalid kuvo profile data", "Invalid custom profile data"}) {
        EXPECT_NE(firmware_test_log().find(line), std::string::npos) << line;
    }
}

}  // namespace
