// The timer application inside the whole image, in virtual time: the owner's keys through the
// input service, runs arriving from elsewhere through the timer service's snapshot call, and what
// the two display models show meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "boot/orvex.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/rtc.h"
#include "firmware_test.h"
#include "kuvo_image_fixture.h"
#include "input/input.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo_timer/kuvo_timer.h"
#include "models/backup_domain.h"
#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "models/power/power_board.h"
#include "toolkit/label.h"

namespace {

constexpr char kCardId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class KuvoAppScenario : public KuvoImageTest {
protected:
    void click(InputKey key) {
        press_and_release(key);
        dexi_delay_ms(300);
    }

    static uint32_t scene_of(KuvoApp* app) { return scene_manager_get_current_scene_id(app->scene_manager); }

    // Waits up to `limit_ms` of device time for the application to show `scene`.
    static bool wait_for_scene(KuvoApp* app, uint32_t scene, uint32_t limit_ms) {
        for (uint32_t waited = 0; scene_of(app) != scene; waited += 50) {
            if (waited >= limit_ms) return false;
            dexi_delay_ms(50);
        }
        return true;
    }

    // A single countdown with ten minutes left, started elsewhere just now.
    KuvoTimerSnapshot remote_run() const {
        KuvoTimerSnapshot snapshot{};
        snapshot.type = KuvoTimerSnapshotTypeSimple;
        std::strcpy(snapshot.simple.common.card_id, kCardId);
        snapshot.simple.time_left_ms = 600000;
        std::strcpy(snapshot.app_config.theme_name, "kuvo");
        snapshot.timestamp_ms = static_cast<time_t>(dexi_hal_rtc_get_timestamp_ms());
        return snapshot;
    }

};

// A run that arrives while the owner edits the slot takes the screen; the edit is dropped rather
// than stored, so the slot keeps what it had.
TEST_F(KuvoAppScenario, ARemoteStartDuringSetupLeavesTheSlotAlone) {
    struct Case {
        const char* name;
        int setup_item;  // wheel steps down to the item in Setup
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"timer", 0, [&] { click(InputKeyOk); click(InputKeyDown); }},  // edit the mode: Interval to Simple
        {"smart home", 2, [&] { click(InputKeyOk); click(InputKeyUp); }},  // flip the trigger
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_app(nullptr, [&](KuvoApp* app) {
            KuvoTimerPreset before{};
            kuvo_timer_get_preset(timer_, KuvoTimerProfileIdKuvo, &before);
            click(InputKeyUp);
            click(InputKeyOk);  // Setup
            for (int i = 0; i < c.setup_item; ++i) click(InputKeyUp);
            click(InputKeyOk);
            c.edit();
            const KuvoTimerSnapshot run = remote_run();
            kuvo_timer_set_snapshot(timer_, &run);
            dexi_delay_ms(1500);
            EXPECT_EQ(scene_of(app), KuvoAppSceneIdTimer);
            KuvoTimerPreset after{};
            kuvo_timer_get_preset(timer_, KuvoTimerProfileIdKuvo, &after);
            EXPECT_EQ(int(after.timer_config.mode), int(before.timer_config.mode));
            EXPECT_EQ(after.app_config.is_smart_home_enabled, before.app_config.is_smart_home_enabled);
        });
    }
}

// The timer setup as the owner edits it: a new mode brings its own rows with their first values
// (Time 20 minutes for a single countdown), and leaving stores the slot.
TEST_F(KuvoAppScenario, SetupTimerStoresTheNewModeWithItsRows) {
    run_app(nullptr, [&](KuvoApp* app) {
        click(InputKeyUp);
        click(InputKeyOk);  // Setup
        click(InputKeyOk);  // Timer
        ASSERT_EQ(scene_of(app), KuvoAppSceneIdSetupTimer);
        click(InputKeyOk);    // edit the mode ...
        click(InputKeyDown);  // ... from Interval to Simple: the rows change under the edit
        click(InputKeyDown);  // still editing the mode: Simple to Off
        click(InputKeyUp);    // and back to Simple
        click(InputKeyBack);  // done: Back ends an edit too, and reports the same mode once more
        click(InputKeyUp);    // the row after the mode: Time
        click(InputKeyOk);
        click(InputKeyUp);
        click(InputKeyUp);  // 20 to 30 minutes
        click(InputKeyOk);
        click(InputKeyBack);
        EXPECT_EQ(scene_of(app), KuvoAppSceneIdSetup);
        KuvoTimerPreset preset{};
        kuvo_timer_get_preset(timer_, KuvoTimerProfileIdKuvo, &preset);
        EXPECT_EQ(preset.timer_config.mode, KuvoTimerModeSimple);
        EXPECT_EQ(preset.timer_config.simple.total_time_ms, 30u * 60000);
    });
}

// The back display's breadcrumb follows the setup branch: each screen adds its name, and leaving
// it, by Back or by choosing a theme, takes the name away again.
TEST_F(KuvoAppScenario, TheBreadcrumbFollowsTheSetupBranch) {
    run_app(nullptr, [&](KuvoApp* app) {
        // The bar's third part is its breadcrumb text (hidden while no location is pushed).
        auto breadcrumb = [&] {
            gui_lock(app->gui);
            TkObject* text = tk_object_get_child(widget_get_object(nav_bar_get_base(app->nav_bar)), 2);
            std::string shown = tk_object_has_flag(text, TkFlagHidden) ? "" : tk_label_get_text(text);
            gui_unlock(app->gui);
            return shown;
        };
        EXPECT_EQ(breadcrumb(), "");
        click(InputKeyUp);
        click(InputKeyOk);
        EXPECT_EQ(breadcrumb(), "> #FFFFFF SETUP #");
        struct Step {
            const char* label;
            int item;                       // Setup's row
            std::vector<InputKey> leave;    // the keys that leave the screen
            const char* inside;
        };
        const Step steps[] = {
            {"timer by Back", 0, {InputKeyBack}, "> SETUP > #FFFFFF TIMER #"},
            {"theme chosen", 1, {InputKeyOk}, "> SETUP > #FFFFFF THEME #"},
            {"theme by Back", 1, {InputKeyBack}, "> SETUP > #FFFFFF THEME #"},
            {"smart home by Back", 2, {InputKeyBack}, "> SETUP > #FFFFFF SMART HOME #"},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.label);
            // Setup shows again the row it was left from: each step starts from the first.
            for (int i = 0; i < step.item; ++i) click(InputKeyUp);
            click(InputKeyOk);
            EXPECT_EQ(breadcrumb(), step.inside);
            for (InputKey key : step.leave) click(key);
            EXPECT_EQ(scene_of(app), KuvoAppSceneIdSetup);
            EXPECT_EQ(breadcrumb(), "> #FFFFFF SETUP #");
            for (int i = 0; i < step.item; ++i) click(InputKeyDown);
        }
        click(InputKeyBack);
        EXPECT_EQ(scene_of(app), KuvoAppSceneIdStart);
        EXPECT_EQ(breadcrumb(), "");
    });
}

TEST_F(KuvoAppScenario, BackWhilePausedResumesTheRun) {
    run_app(nullptr, [&](KuvoApp* app) {
        click(InputKeyOk);  // Start: the first slot is three 20-minute work intervals
        dexi_delay_ms(3000);  // the overview
        ASSERT_EQ(scene_of(app), KuvoAppSceneIdTimer);
        click(InputKeyStart);
        firmware_test_log_clear();
        click(InputKeyBack);
        dexi_delay_ms(500);
        EXPECT_EQ(scene_of(app), KuvoAppSceneIdTimer);
        EXPECT_NE(firmware_test_log().find("Resumed"), std::string::npos);
        KuvoTimerRunInfo info{};
        kuvo_timer_get_run_info(timer_, &info);
        EXPECT_EQ(info.state, KuvoTimerStateWork);
        // Not paused now: Back ends the run and returns to Start.
        click(InputKeyBack);
        dexi_delay_ms(500);
        EXPECT_EQ(scene_of(app), KuvoAppSceneIdStart);
        kuvo_timer_get_run_info(timer_, &info);
        EXPECT_EQ(info.state, KuvoTimerStateIdle);
    });
}

// ---- What the displays show --------------------------------------------------------------------

// The texts of every label on the front display's window that is not hidden (nor inside a hidden
// object), in tree order.
std::vector<std::string> front_texts(KuvoApp* app) {
    std::vector<std::string> texts;
    gui_lock(app->gui);
    std::vector<TkObject*> pending{widget_get_object(app->front_window)};
    while (!pending.empty()) {
        TkObject* object = pending.back();
        pending.pop_back();
        if (tk_object_has_flag(object, TkFlagHidden)) continue;
        if (tk_object_is_a(object, &tk_label_class)) texts.push_back(tk_label_get_text(object));
        for (uint32_t i = tk_object_get_child_count(object); i > 0; --i) pending.push_back(tk_object_get_child(object, i - 1));
    }
    gui_unlock(app->gui);
    return texts;
}

bool shows(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) all += "\"" + text + "\" ";
    return all;
}

// Pixels of the LED matrix's top rows (where the Next screen names the coming interval) whose
// colour is clearly red, or clearly green.
struct FrontColours {
    int red = 0;
    int green = 0;
};

FrontColours front_top_colours() {
    const std::vector<uint8_t> rgb = led_matrix_image_rgb();
    FrontColours colours;
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < kLedMatrixWidth; ++x) {
            const uint8_t* p = &rgb[(y * kLedMatrixWidth + x) * 3];
            if (p[0] > 60 && p[0] > 2 * p[1] && p[0] > 2 * p[2]) ++colours.red;
            if (p[1] > 60 && p[1] > 2 * p[0] && p[1] > p[2]) ++colours.green;
        }
    }
    return colours;
}

// The remaining time on the back display's timer card: the footer's text ("MM:SS") and the back
// panel's pixels where the footer is drawn.
struct BackCountdown {
    std::string text;
    std::vector<uint8_t> pixels;
    bool operator==(const BackCountdown&) const = default;
};

BackCountdown back_countdown(KuvoApp* app) {
    BackCountdown countdown;
    TkArea area{};
    gui_lock(app->gui);
    std::vector<TkObject*> pending{widget_get_object(mirror_card_get_base(app->timer_card))};
    while (!pending.empty()) {
        TkObject* object = pending.back();
        pending.pop_back();
        if (tk_object_is_a(object, &tk_label_class)) {
            const std::string text = tk_label_get_text(object);
            if (text.size() == 5 && text[2] == ':') {
                countdown.text = text;
                area = tk_object_get_coords(object);
            }
        }
        for (uint32_t i = 0; i < tk_object_get_child_count(object); ++i) pending.push_back(tk_object_get_child(object, i));
    }
    gui_unlock(app->gui);
    const std::vector<uint8_t> gray = oled_image_gray8();
    for (int y = std::max<int>(area.y1, 0); y <= std::min<int>(area.y2, kOledHeight - 1); ++y) {
        for (int x = std::max<int>(area.x1, 0); x <= std::min<int>(area.x2, kOledWidth - 1); ++x) {
            countdown.pixels.push_back(gray[y * kOledWidth + x]);
        }
    }
    return countdown;
}

// Whether the back display's countdown moves within a second: its text and its pixels.
::testing::AssertionResult back_counts_down(KuvoApp* app) {
    const BackCountdown before = back_countdown(app);
    dexi_delay_ms(1000);
    const BackCountdown after = back_countdown(app);
    if (before.text.empty() || before.pixels.empty()) return ::testing::AssertionFailure() << "no remaining time";
    const bool drawn = std::set<uint8_t>(before.pixels.begin(), before.pixels.end()).size() > 1;
    if (!drawn) return ::testing::AssertionFailure() << "the remaining time " << before.text << " is not drawn";
    if (before.text == after.text || before.pixels == after.pixels) {
        return ::testing::AssertionFailure() << "still " << after.text;
    }
    return ::testing::AssertionSuccess() << before.text << " then " << after.text;
}

// The default slot (three 20-minute work intervals with 5-minute rests, no autostart) run with the
// keys: the first work and rest intervals run out, each followed by Progress (the count of
// intervals of that kind done) and Next (the coming interval, waiting for Start, which resumes the
// timer); Ok skips the next two, which go on at once; skipping the last one ends the run early:
// Ending, then Finish with the number of cycles.
TEST_F(KuvoAppScenario, TheDefaultSlotsIntervalsWithoutAutostartFromStartToFinish) {
    run_app(nullptr, [&](KuvoApp* app) {
        auto run_info = [&] {
            KuvoTimerRunInfo info{};
            kuvo_timer_get_run_info(timer_, &info);
            return info;
        };
        click(InputKeyOk);  // Start, the overview, then the first work interval
        ASSERT_TRUE(wait_for_scene(app, KuvoAppSceneIdTimer, 3000)) << scene_of(app);
        EXPECT_EQ(run_info().state, KuvoTimerStateWork);
        EXPECT_EQ(run_info().config.interval.cycles_count, 3u);
        EXPECT_FALSE(run_info().config.interval.is_autostart_enabled);
        EXPECT_TRUE(back_counts_down(app));

        struct Between {
            const char* label;
            const char* counter;  // Progress: intervals of the kind that ended done, of all of them
            const char* coming;   // Next: the coming interval's word, red for work, green for rest
            KuvoTimerState resumed;
        };
        const Between ends[] = {
            {"first work runs out", "1/3", "REST", KuvoTimerStateRest},
            {"first rest runs out", "1/2", "KUVO", KuvoTimerStateWork},
        };
        for (const Between& end : ends) {
            SCOPED_TRACE(end.label);
            ASSERT_TRUE(wait_for_scene(app, KuvoAppSceneIdProgress, 21 * 60 * 1000)) << scene_of(app);
            dexi_delay_ms(500);  // the counter has slid in
            const std::vector<std::string> progress = front_texts(app);
            const std::string counter = end.counter;
            EXPECT_TRUE(shows(progress, counter.substr(0, 1)) && shows(progress, counter.substr(1)))
                << joined(progress);

            ASSERT_TRUE(wait_for_scene(app, KuvoAppSceneIdNext, 2500)) << scene_of(app);
            dexi_delay_ms(1500);  // the transition is over
            const std::vector<std::string> next = front_texts(app);
            EXPECT_TRUE(shows(next, "Start") && shows(next, end.coming)) << joined(next);
            const FrontColours colours = front_top_colours();
            const bool work = std::string(end.coming) == "KUVO";
            EXPECT_GT(work ? colours.red : colours.green, 10) << "the coming interval's colour";
            EXPECT_EQ(work ? colours.green : colours.red, 0);
            EXPECT_EQ(run_info().state, end.resumed);
            EXPECT_FALSE(back_counts_down(app)) << "the coming interval waits for Start";
            dexi_delay_ms(3000);
            EXPECT_EQ(scene_of(app), KuvoAppSceneIdNext) << "no autostart";

            click(InputKeyStart);
            ASSERT_TRUE(wait_for_scene(app, KuvoAppSceneIdTimer, 1500)) << scene_of(app);
            EXPECT_EQ(run_info().state, end.resumed);
            EXPECT_TRUE(back_counts_down(app)) << "Start resumed the timer";
        }

        // Ok skips to the next interval, which counts at once: no Progress, no Next.
        const KuvoTimerState after_skip[] = {KuvoTimerStateRest, KuvoTimerStateWork};
        for (KuvoTimerState state : after_skip) {
            SCOPED_TRACE(kuvo_timer_get_state_name(state));
            click(InputKeyOk);
            EXPECT_EQ(run_info().state, state);
            EXPECT_TRUE(back_counts_down(app));
            EXPECT_EQ(scene_of(app), KuvoAppSceneIdTimer);
        }

        // Skipping the last work interval ends the run: the summary, then the confetti with the count.
        click(InputKeyOk);
        ASSERT_TRUE(wait_for_scene(app, KuvoAppSceneIdEnding, 1500)) << scene_of(app);
        EXPECT_EQ(run_info().state, KuvoTimerStateIdle);
        ASSERT_TRUE(wait_for_scene(app, KuvoAppSceneIdFinish, 10000)) << scene_of(app);
        std::set<std::string> finish;
        for (int i = 0; i < 40; ++i) {  // the label shows the count and the words in turn
            for (const std::string& text : front_texts(app)) finish.insert(text);
            dexi_delay_ms(100);
        }
        EXPECT_TRUE(finish.count("3/3")) << joined({finish.begin(), finish.end()});
        EXPECT_TRUE(finish.count("Well done!")) << joined({finish.begin(), finish.end()});

        click(InputKeyStart);
        EXPECT_TRUE(wait_for_scene(app, KuvoAppSceneIdStart, 1500)) << scene_of(app);
        EXPECT_EQ(run_info().state, KuvoTimerStateIdle);
    });
}

TEST_F(KuvoAppScenario, AnOpenEndedSlotGoesStraightToTheTimerWithoutCountdown) {
    run_app("custom", [&](KuvoApp* app) {  // the second slot runs open-ended
        click(InputKeyOk);
        EXPECT_EQ(scene_of(app), KuvoAppSceneIdTimer) << "no overview";
        dexi_delay_ms(2000);
        gui_lock(app->gui);
        EXPECT_FALSE(app->is_card_footer_shown) << "no remaining time";
        EXPECT_TRUE(app->is_card_header_shown);
        gui_unlock(app->gui);
    });
}

TEST_F(KuvoAppScenario, AThemeThatCannotBeReadFallsBackToTheDefault) {
    run_app(nullptr, [&](KuvoApp* app) {
        KuvoAppConfig config{};
        std::strcpy(config.theme_name, "nowhere");
        firmware_test_log_clear();
        kuvo_set_config(app, &config);
        EXPECT_NE(firmware_test_log().find("Setting default theme"), std::string::npos);
        EXPECT_TRUE(kuvo_theme_is_default(app->theme));
    });
}

}  // namespace
