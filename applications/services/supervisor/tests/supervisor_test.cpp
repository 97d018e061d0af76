// The supervisor on the device's screen services in virtual time: what its warning panels say on
// both displays as power events, partitions and the co-processor link change, its countdown, and
// what it lets through of the keys. Power events are published on the power service's own channel,
// as the service would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/tests/device_scene.h"
#include "supervisor/supervisor.h"
#include "gui/widget.h"
#include "toolkit/label.h"

namespace {

struct Shown {
    std::string front;
    std::string back;
};

class SupervisorTest : public DeviceSceneTest {
protected:
    static void start_supervisor() {
        start_service("Supervisor", 4096, supervisor_start);
        dexi_delay_ms(1600);  // past its partition checks
    }

    // The warning panel's text on each display; empty when none is shown.
    static Shown shown(Gui* gui) {
        Shown texts;
        gui_lock(gui);
        for (GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
            TkObject* root = widget_get_object(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
            if (tk_object_get_child_count(root) == 0) continue;
            TkObject* label = tk_object_get_child(tk_object_get_child(root, 0), 0);
            (display == GuiDisplayIdFront ? texts.front : texts.back) = tk_label_get_text(label);
        }
        gui_unlock(gui);
        return texts;
    }

    static void publish(Power* power, PowerEventType type) {
        PowerEvent event{type};
        dexi_pubsub_publish(power_get_pubsub(power), &event);
    }

    static size_t count_of(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }
};

TEST_F(SupervisorTest, CriticalBatteryCountsDownFreezesUnderAMissingBatteryAndNeverGoesBelowZero) {
    run_device([](DeviceScene& scene) {
        start_supervisor();
        EXPECT_EQ(shown(scene.gui).front, "");
        publish(scene.power, PowerEventBatteryCriticalStart);
        dexi_delay_ms(50);
        EXPECT_EQ(shown(scene.gui).front, "Connect charger\nPower off in 30 sec.");
        dexi_delay_ms(1000);
        EXPECT_EQ(shown(scene.gui).front, "Connect charger\nPower off in 29 sec.");
        EXPECT_EQ(shown(scene.gui).back, "Battery critical\nPlease connect charger\nPower off in 29 sec.");

        // A low battery meanwhile changes nothing that shows, and its bit goes after 5 s.
        publish(scene.power, PowerEventBatteryLowStart);
        dexi_delay_ms(100);
        EXPECT_EQ(shown(scene.gui).front, "Connect charger\nPower off in 29 sec.");

        // The battery taken out: its warning is on top and the countdown stands still.
        publish(scene.power, PowerEventBatteryNotPresent);
        dexi_delay_ms(6000);
        EXPECT_EQ(shown(scene.gui).front, "Battery not present\nConnect battery");
        EXPECT_NE(firmware_test_log().find("Clearing battery low warning"), std::string::npos);
        publish(scene.power, PowerEventBatteryPresent);
        dexi_delay_ms(50);
        EXPECT_EQ(shown(scene.gui).front, "Connect charger\nPower off in 29 sec.");

        // USB is plugged in, so the power-off at 0 is refused: 0 stays and it is asked again.
        dexi_delay_ms(31000);
        EXPECT_EQ(shown(scene.gui).front, "Connect charger\nPower off in 0 sec.");
        const std::string log = firmware_test_log();
        EXPECT_EQ(count_of(log, "Battery critical timeout reached"), count_of(log, "Power off failed"));
        EXPECT_GE(count_of(log, "Power off failed"), 2u) << log;

        publish(scene.power, PowerEventBatteryCriticalStop);
        dexi_delay_ms(50);
        EXPECT_EQ(shown(scene.gui).front, "");
        EXPECT_EQ(shown(scene.gui).back, "");
    }, {.desktop = false});
}

// A missing partition is the warning with its repair. The storage service mounts the external
// volume only after the backup one, so a missing backup reads as no partitions at all.
struct PartitionCase {
    const char* missing;  // volume folders removed before boot
    const char* front;
    const char* log;
};

class SupervisorPartitions : public SupervisorTest, public testing::WithParamInterface<PartitionCase> {};

TEST_P(SupervisorPartitions, TheMissingVolumeIsNamedWithItsRepair) {
    const PartitionCase& c = GetParam();
    for (const char* volume : {"bkp", "ext"}) {
        if (std::string(c.missing).find(volume) != std::string::npos) std::filesystem::remove_all(host(volume));
    }
    run_device([&](DeviceScene& scene) {
        start_supervisor();
        EXPECT_EQ(shown(scene.gui).front, c.front);
        EXPECT_NE(firmware_test_log().find(c.log), std::string::npos) << firmware_test_log();
    }, {.desktop = false, .mask_on_card = false});
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, SupervisorPartitions,
    testing::Values(PartitionCase{"", "", "All partitions are OK"},
                    PartitionCase{"bkp", "No partitions\nPress OK to format", "No partitions found"},
                    PartitionCase{"ext", "Partition corrupted\nPress OK to format", "External partition not found"}));
// Both volumes gone from a card with its description is the simulator's test (a card with neither
// volume nor description is a new one, which the board formats).

struct KeysSeen {
    int count = 0;
};

bool count_key(const InputEvent*, void* context) {
    ++static_cast<KeysSeen*>(context)->count;
    return true;
}

TEST_F(SupervisorTest, ABrokenLinkLocksTheKeysAndOkRepairsNothing) {
    run_device([](DeviceScene& scene) {
        KeysSeen seen;
        gui_lock(scene.gui);
        gui_layer_add_input_callback(gui_get_layer(scene.gui, GuiLayerIdMain), count_key, &seen);
        gui_unlock(scene.gui);
        auto* input = static_cast<Input*>(dexi_record_open(RECORD_INPUT));
        input_key_press(input, InputKeyStart);
        input_key_release(input, InputKeyStart);
        dexi_delay_ms(100);
        const int before = seen.count;
        EXPECT_GT(before, 0);  // keys reach the application while all is well

        start_supervisor();
        const uint8_t stray[4] = {1, 2, 3, 4};
        coprocessor()->send_frame(200, stray, sizeof stray);  // a channel no device has: a framing error
        ASSERT_TRUE(wait_until([&] { return shown(scene.gui).front == "Intercom error\nReboot device"; }, 20000))
            << firmware_test_log();
        for (InputKey key : {InputKeyOk, InputKeyStart, InputKeyBack}) {
            input_key_press(input, key);
            input_key_release(input, key);
        }
        dexi_delay_ms(500);
        EXPECT_EQ(seen.count, before);
        EXPECT_EQ(firmware_test_log().find("OK pressed event received"), std::string::npos);
        EXPECT_EQ(shown(scene.gui).back, "Intercom error\nPlease reboot the device");
        gui_lock(scene.gui);
        gui_layer_remove_input_callback(gui_get_layer(scene.gui, GuiLayerIdMain), count_key);
        gui_unlock(scene.gui);
        dexi_record_close(RECORD_INPUT);
    }, {.desktop = false});
}

}  // namespace
