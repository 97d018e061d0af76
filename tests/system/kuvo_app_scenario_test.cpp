// The timer application inside the whole image, in virtual time: the owner's keys through the
// input service, and runs arriving from elsewhere through the timer service's snapshot call.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "boot/orvex.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "dexi_hal/nvm.h"
#include "dexi_hal/rtc.h"
#include "firmware_test.h"
#include "input/input.h"
#include "kuvo/kuvo_app_i.h"
#include "kuvo_timer/kuvo_timer.h"
#include "models/backup_domain.h"
#include "toolkit/label.h"

namespace {

constexpr char kCardId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

class KuvoAppScenario : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kuvo-app-XXXXXX";
        folder_ = mkdtemp(pattern);
        backup_domain_set_folder(folder_);
        std::filesystem::create_directories(folder_ + "/bkp");
        std::filesystem::create_directories(folder_ + "/ext/apps_data/power_on");
        std::ofstream(folder_ + "/ext/apps_data/power_on/done.txt") << "done";  // set up already
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "---- device log ----\n%s\n", firmware_test_log().c_str());
        std::filesystem::remove_all(folder_);
    }

    // Boots the image, starts the timer application with `args` and runs `body` with it on screen.
    void run_app(const char* args, const std::function<void(KuvoApp*)>& body) {
        firmware_test_run([&] {
            dexi_hal_nvm_init();
            dexi_hal_rtc_init();
            run_all_services();  // the start-up hooks (network, console) are not needed here
            input_ = static_cast<Input*>(dexi_record_open(RECORD_INPUT));
            timer_ = static_cast<KuvoTimer*>(dexi_record_open(RECORD_KUVO_TIMER));
            // As the mode switch does: the desktop replaces what runs (the power-on screen).
            auto* desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
            while (!desktop_replace_current_app(desktop, "kuvo", args)) dexi_delay_ms(10);
            auto* app = static_cast<KuvoApp*>(dexi_record_open(RECORD_KUVO_APP));
            dexi_delay_ms(500);
            body(app);
            dexi_record_close(RECORD_KUVO_APP);
            dexi_record_close(RECORD_DESKTOP);
        });
    }

    void click(InputKey key) {
        input_key_press(input_, key);
        dexi_delay_ms(100);
        input_key_release(input_, key);
        dexi_delay_ms(300);
    }

    static uint32_t scene_of(KuvoApp* app) { return scene_manager_get_current_scene_id(app->scene_manager); }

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

    std::string folder_;
    Input* input_ = nullptr;
    KuvoTimer* timer_ = nullptr;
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
