// The desktop in virtual time on the device's services, with applications of the test's own
// tables: boot through the power-on screen, switch movements with their fade and wipe, queued
// requests, applications that end by themselves or cannot start, pinning, and the "loader"
// command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/registry.h"
#include "cli/tests/cli_session.h"
#include "desktop/loader_cli.h"
#include "dexi/core/event_loop.h"
#include "gui/widget.h"
#include "message/message_app.h"
#include "desktop/tests/device_scene.h"

namespace {

// What the test applications lived through, as "<name> <what>" lines.
std::vector<std::string> g_journal;

void note(const std::string& line) { g_journal.push_back(line); }

// Compares whole lines, so "Kuvo start -" is not counted when "Kuvo start custom" is asked for.
size_t noted(const std::string& line) {
    size_t count = 0;
    for (const std::string& l : g_journal) count += l == line;
    return count;
}

// Nothing here owns heap memory: a screen still running when the scenario ends is never unwound.
struct Screen {
    const char* name;
    DexiEventLoop* loop;
};

// In the thread of whoever signals.
bool on_signal(uint32_t signal, void*, void* context) {
    auto* screen = static_cast<Screen*>(context);
    // Only noted. The screen keeps running and stays white, which lets the tests measure the fade
    // on top of it.
    if (signal == DexiSignalAboutToExit) {
        note(std::string(screen->name) + " about to exit");
        return true;
    }
    if (signal == DexiSignalExit) {
        // Makes dexi_event_loop_run return in screen_app, which then cleans up in its own thread.
        dexi_event_loop_stop(screen->loop);
        return true;
    }
    return false;
}

// A screen that fills the front display with white until it is told to leave.
int32_t screen_app(void* args) {
    // The thread carries the application's name from the tables below, so one function can serve
    // several entries and still be told apart in the journal.
    const char* name = dexi_thread_get_name(dexi_thread_get_current_id());
    note(std::string(name) + " start " + (args ? static_cast<const char*>(args) : "-"));
    DexiEventLoop* loop = dexi_event_loop_alloc();
    Screen screen{name, loop};
    // The loop must exist by now, because an exit signal stops it through this struct. The struct
    // lives on this stack frame, which is enough while the loop runs.
    dexi_thread_set_signal_callback(dexi_thread_get_current(), on_signal, &screen);
    auto* gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    gui_lock(gui);
    // Placed on the Main layer, while the desktop's overlay is on the System layer. A brightness
    // of 255 therefore means no cover and no mask, and lower values show how much they darken.
    TkObject* white = tk_object_create_plain(
        widget_get_object(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront)));
    tk_object_set_size(white, tk_percent(100), tk_percent(100));
    tk_object_set_style_color(white, TkStyleBackgroundColor, kTkColorWhite);
    tk_object_set_style_number(white, TkStyleBackgroundOpacity, 255);
    gui_unlock(gui);
    dexi_event_loop_run(loop);
    gui_lock(gui);
    tk_object_delete(white);
    gui_unlock(gui);
    dexi_record_close(RECORD_GUI);
    dexi_event_loop_free(loop);
    // Written before the thread returns, so it comes ahead of the successor's start line and the
    // journal order can be compared exactly.
    note(std::string(name) + " end");
    return 0;
}

// Ends after 50 ms without being asked and installs no signal handler, standing for an application
// that finishes by itself.
int32_t quitter_app(void*) {
    note("Quitter start");
    dexi_delay_ms(50);
    note("Quitter end");
    return 0;
}

}  // namespace

DEVICE_SCENE_APPS(ORVEX_APPS, ORVEX_APPS_COUNT,
                  {screen_app, "Kuvo", "kuvo", 2048, OrvexInternalApplicationFlagDefault},
                  {quitter_app, "Quitter", "quitter", 2048, OrvexInternalApplicationFlagDefault});
// There is no "settings_menu" in these tables, so the Settings position leads to a start error.
// "Power On" has to match the name the desktop compares with.
DEVICE_SCENE_APPS(ORVEX_SYSTEM_APPS, ORVEX_SYSTEM_APPS_COUNT,
                  {message_app, "Message", "message", 2048, OrvexInternalApplicationFlagDefault},
                  {screen_app, "Software Power Off", "soft_off", 2048, OrvexInternalApplicationFlagDefault},
                  {screen_app, "AppsMenu", "apps_menu", 2048, OrvexInternalApplicationFlagDefault},
                  {screen_app, "Power On", "power_on", 2048, OrvexInternalApplicationFlagDefault});
DEVICE_SCENE_NO_SETTINGS_DEBUG_OR_AUTORUN_APPS();

namespace {

class DesktopService : public DeviceSceneTest {
protected:
    void SetUp() override {
        DeviceSceneTest::SetUp();
        // The journal is global and would otherwise carry lines over from the previous test.
        g_journal.clear();
    }

    // Boots past the power-on screen onto the application of switch position `position`.
    static void boot_to(DeviceScene& scene, uint8_t position, const char* expected) {
        // The switch is moved only once the power-on screen runs, so each scenario leaves boot by
        // the same path.
        EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Power On"; }));
        coprocessor()->set_switch_position(position);
        EXPECT_TRUE(wait_until([&] { return running(scene.loader) == expected; }, 2000)) << running(scene.loader);
        dexi_delay_ms(500);  // the wipe after the power-on screen is over
    }
};

TEST_F(DesktopService, BootShowsThePowerOnScreenUntilTheSwitchPositionIsKnown) {
    run_device([](DeviceScene& scene) {
        dexi_delay_ms(1000);
        EXPECT_EQ(running(scene.loader), "Power On");  // nothing to go on to yet
        // Expected time is 100 ms of debounce, then the power-on screen ends, then a 100 ms fade:
        // about 200 ms, under the limit of 250.
        const uint32_t moved = dexi_get_tick();
        coprocessor()->set_switch_position(InputSwitchPositionKuvo);
        EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Kuvo"; }));
        // The power-on screen is told to leave without an about-to-exit; its successor comes in
        // with the usual transition.
        EXPECT_LT(dexi_get_tick() - moved, 250u);
        EXPECT_EQ(noted("Power On about to exit"), 0u);
        // The dash stands for null arguments: position Kuvo starts "kuvo" without any, while
        // Status would give "custom".
        EXPECT_EQ(g_journal, (std::vector<std::string>{"Power On start -", "Power On end", "Kuvo start -"}));
    });
}

TEST_F(DesktopService, MovingTheSwitchFadesOutThenWipesTheNextApplicationIn) {
    run_device([](DeviceScene& scene) {
        boot_to(scene, InputSwitchPositionKuvo, "Kuvo");
        EXPECT_EQ(front_brightness(scene.gui), 255);
        const uint32_t moved = dexi_get_tick();
        // From position 0 to 3, so the direction is Down. The fade and the about-to-exit signal
        // come at once; the stop follows after the debounce.
        coprocessor()->set_switch_position(InputSwitchPositionApps);
        dexi_delay_ms(10);
        EXPECT_EQ(noted("Kuvo about to exit"), 1u);  // at once, so it can play its exit
        EXPECT_EQ(running(scene.loader), "Kuvo");
        dexi_delay_ms(40);
        // About 50 ms into a 100 ms fade, black is near half opacity and white should show at
        // roughly 128. The wide bounds leave room for the easing curve and the frame timing.
        const int halfway = front_brightness(scene.gui);
        EXPECT_GT(halfway, 30);
        EXPECT_LT(halfway, 225);
        dexi_delay_ms(50);
        EXPECT_LT(front_brightness(scene.gui), 30);  // faded to black
        ASSERT_TRUE(wait_until([&] { return running(scene.loader) == "AppsMenu"; }));
        // The fade and the debounce run side by side, so a switch movement costs about 100 ms here
        // and not 200 as after boot.
        EXPECT_GE(dexi_get_tick() - moved, 100u);  // 100 ms after the last movement
        // Switch moved down the positions: the mask uncovers from the left.
        dexi_delay_ms(60);
        // Partway through the wipe the first eight columns are uncovered while the last eight are
        // still black.
        EXPECT_EQ(front_brightness(scene.gui, 0, 8), 255);
        EXPECT_EQ(front_brightness(scene.gui, 64, 72), 0);
        dexi_delay_ms(500);
        EXPECT_EQ(front_brightness(scene.gui), 255);
        EXPECT_EQ(g_journal.back(), "AppsMenu start -");
    });
}

TEST_F(DesktopService, MovingUpWipesFromTheRightAndOffEndsWithoutAWipe) {
    run_device([](DeviceScene& scene) {
        boot_to(scene, InputSwitchPositionApps, "AppsMenu");
        // From position 3 to 1 is Up, so the mask uncovers from the right and the column checks
        // are the reverse of the previous test.
        coprocessor()->set_switch_position(InputSwitchPositionStatus);
        ASSERT_TRUE(wait_until([&] { return running(scene.loader) == "Kuvo"; }));
        EXPECT_EQ(g_journal.back(), "Kuvo start custom");
        dexi_delay_ms(60);
        EXPECT_EQ(front_brightness(scene.gui, 0, 8), 0);
        EXPECT_EQ(front_brightness(scene.gui, 64, 72), 255);

        dexi_delay_ms(500);
        // From 1 to 2 would count as Down, but the desktop passes None for the Off position. The
        // picture is therefore at full brightness after 30 ms, when a wipe would still be covering
        // part of it.
        coprocessor()->set_switch_position(InputSwitchPositionOff);
        ASSERT_TRUE(wait_until([&] { return running(scene.loader) == "Software Power Off"; }));
        dexi_delay_ms(30);
        EXPECT_EQ(front_brightness(scene.gui), 255);  // no cover, no mask
    });
}

TEST_F(DesktopService, OnlyTheLastOfQueuedRequestsStarts) {
    run_device([](DeviceScene& scene) {
        boot_to(scene, InputSwitchPositionKuvo, "Kuvo");
        // Both requests are queued before the desktop thread runs again.
        dexi_thread_set_current_priority(DexiThreadPriorityHighest);
        // Both end up in one run of on_start_queue, which overwrites the first with the second
        // before anything is started.
        EXPECT_TRUE(desktop_replace_current_app(scene.desktop, "apps_menu", nullptr));
        EXPECT_TRUE(desktop_replace_current_app(scene.desktop, "soft_off", "now"));
        dexi_thread_set_current_priority(DexiThreadPriorityNormal);
        ASSERT_TRUE(wait_until([&] { return running(scene.loader) == "Software Power Off"; }));
        // Leaves time for a wrongly started AppsMenu to show up in the journal before its absence
        // is checked.
        dexi_delay_ms(300);
        EXPECT_EQ(noted("AppsMenu start -"), 0u);
        EXPECT_EQ(g_journal.back(), "Software Power Off start now");
    });
}

TEST_F(DesktopService, AFullStartQueueRefusesTheRequest) {
    run_device([](DeviceScene& scene) {
        boot_to(scene, InputSwitchPositionKuvo, "Kuvo");
        dexi_thread_set_current_priority(DexiThreadPriorityHighest);
        bool accepted[4];
        // At the highest priority the desktop thread gets no chance to drain the queue. Three
        // requests fill it and the fourth returns false at once instead of waiting.
        for (bool& a : accepted) a = desktop_replace_current_app(scene.desktop, "apps_menu", nullptr);
        dexi_thread_set_current_priority(DexiThreadPriorityNormal);
        EXPECT_TRUE(accepted[0] && accepted[1] && accepted[2]);
        EXPECT_FALSE(accepted[3]);
        EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "AppsMenu"; }));
    });
}

TEST_F(DesktopService, AnApplicationThatEndsByItselfIsFollowedByTheSwitchPositionsDefault) {
    run_device([](DeviceScene& scene) {
        // Status is used because its default has the arguments "custom", which tells the restarted
        // Kuvo from one started without arguments.
        boot_to(scene, InputSwitchPositionStatus, "Kuvo");
        g_journal.clear();
        EXPECT_TRUE(desktop_replace_current_app(scene.desktop, "quitter", nullptr));
        ASSERT_TRUE(wait_until([] { return noted("Quitter end") == 1; }));
        ASSERT_TRUE(wait_until([&] { return running(scene.loader) == "Kuvo"; }));
        // There is a single about-to-exit line, for Kuvo before the quitter. When the quitter has
        // ended the desktop fades again, but no application is left to note the signal.
        EXPECT_EQ(g_journal, (std::vector<std::string>{"Kuvo about to exit", "Kuvo end", "Quitter start",
                                                        "Quitter end", "Kuvo start custom"}));
    });
}

TEST_F(DesktopService, AnApplicationThatCannotStartShowsTheLoadersErrorInTheMessageApplication) {
    run_device([](DeviceScene& scene) {
        boot_to(scene, InputSwitchPositionKuvo, "Kuvo");
        coprocessor()->set_switch_position(InputSwitchPositionSettings);  // no settings menu in this image
        // Kuvo is stopped first, then the start of "settings_menu" fails and the desktop queues
        // "message" with the error text as its arguments.
        ASSERT_TRUE(wait_until([&] { return running(scene.loader) == "Message"; }));
        EXPECT_NE(firmware_test_log().find("Error starting app: Application \"settings_menu\" not found"),
                  std::string::npos);
        dexi_delay_ms(200);
        EXPECT_GT(front_brightness(scene.gui), 0);  // the text is up, the cover gone
        // The message ignores other keys and leaves on a short Back.
        coprocessor()->press_button(CoprocessorButton::Ok);
        dexi_delay_ms(50);
        coprocessor()->release_button(CoprocessorButton::Ok);
        dexi_delay_ms(200);
        // The search begins at "Starting Message", so the return lines of applications that ended
        // earlier do not count. Finding none shows that the message is still up after Ok.
        EXPECT_EQ(firmware_test_log().find("App returned: 0\r\n", firmware_test_log().find("Starting Message")),
                  std::string::npos);
        coprocessor()->press_button(CoprocessorButton::Back);
        dexi_delay_ms(50);
        coprocessor()->release_button(CoprocessorButton::Back);
        ASSERT_TRUE(wait_until([&] { return firmware_test_log().find("App returned: 0", firmware_test_log().find("Starting Message")) != std::string::npos; }));
    });
}

TEST_F(DesktopService, APinnedDesktopIgnoresTheSwitch) {
    run_device([](DeviceScene& scene) {
        boot_to(scene, InputSwitchPositionKuvo, "Kuvo");
        desktop_pin_current_app(scene.desktop, true);
        coprocessor()->set_switch_position(InputSwitchPositionApps);
        // Far longer than debounce and fade together, so a movement that got through would have
        // replaced Kuvo by now.
        dexi_delay_ms(500);
        EXPECT_EQ(running(scene.loader), "Kuvo");
        EXPECT_EQ(noted("Kuvo about to exit"), 0u);
        desktop_pin_current_app(scene.desktop, false);
        // The position is set again because the movement made while pinned was dropped, not kept
        // for later.
        coprocessor()->set_switch_position(InputSwitchPositionApps);
        EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "AppsMenu"; }));
    });
}

TEST_F(DesktopService, LoaderCommandOpensThroughTheDesktopAndKills) {
    run_device([](DeviceScene& scene) {
        boot_to(scene, InputSwitchPositionKuvo, "Kuvo");
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "loader", CliCommandFlagParallelSafe, loader_cli, nullptr);
        {
            CliSession session(registry);
            EXPECT_NE(session.type("loader\r").find("Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n"), std::string::npos);
            EXPECT_NE(session.type("loader open\r").find("No application provided\r\n"), std::string::npos);
            session.type("loader open \"AppsMenu\" from console\r");
            EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "AppsMenu"; }));
            EXPECT_EQ(g_journal.back(), "AppsMenu start from console");
            // The loader's error on the console, and the message application on the screen.
            EXPECT_NE(session.type("loader open nope\r").find("Application \"nope\" not found\r\n"), std::string::npos);
            EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Message"; }));
            // An appid is a name the loader knows too: nothing to report.
            EXPECT_EQ(session.type("loader open apps_menu\r").find("not found"), std::string::npos);
            EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "AppsMenu"; }));
            EXPECT_NE(session.type("loader kill\r").find("App stopped successfully\r\n"), std::string::npos);
            // What ends is followed by the switch position's application.
            EXPECT_TRUE(wait_until([&] { return running(scene.loader) == "Kuvo"; }));
        }
        cli_registry_free(registry);
    });
}

}  // namespace
