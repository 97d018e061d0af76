// Brightness control on the whole display chain in virtual time: the storage service for its
// settings, the link for the status lights, both display services and the light sensor on their
// models. Outputs are read where a person would see them: the LEDs' PWM, the panel's contrast,
// the status lights' brightness.
#include <gtest/gtest.h>

#include <cmath>

#include "back_display/back_display.h"
#include "brightness_control/brightness_control.h"
#include "brightness_control/display_command.h"
#include "cli/tests/cli_session.h"
#include "front_display/tests/front_display_fixture.h"
#include "intercom/tests/intercom_fixture.h"
#include "light_sensor/light_sensor.h"
#include "models/light_sensor/bh1730.h"
#include "models/oled/ssd1320.h"
#include "models/status_lights/status_lights_model.h"
#include "status_lights/status_lights.h"
#include "storage/tests/storage_fixture.h"

namespace {

constexpr const char* kSettingsFile = "ext/apps_data/brightness_control/config.json";

struct Outputs {
    int front_percent;
    int back_contrast;
    int lights_percent;
    bool operator==(const Outputs&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outputs& o) {
    return out << "front " << o.front_percent << " %, contrast " << o.back_contrast << ", lights " << o.lights_percent << " %";
}

class BrightnessControlTest : public StorageTest {
protected:
    // Everything up, a white frame on the front; returns the service.
    BrightnessControl* start(double lux = 300) {
        bh1730_model_attach();
        bh1730_model_set_lux(lux);
        status_lights_model_reset();
        oled_reset();
        start_link();
        start_service("StatusLightsSrv", 1024, status_lights_srv);
        start_service("BackDisplaySrv", 4096, back_display_srv);
        front_ = start_front_display();
        start_service("LightSensorSrv", 1024, light_sensor_srv);
        DexiThread* thread = dexi_thread_alloc_service("BrightnessControl", 1024, brightness_control_srv, nullptr);
        dexi_thread_set_appid(thread, "brightness_control");
        dexi_thread_start(thread);
        auto* control = static_cast<BrightnessControl*>(dexi_record_open(RECORD_BRIGHTNESS_CONTROL));
        FrontFrame white;
        white.fill(255, 255, 255);
        front_display_draw(front_, white.bytes.data());
        dexi_delay_ms(50);
        return control;
    }

    // The front display's brightness as the LEDs show it: full scale is brightness x 65535 / 100.
    static int front_percent() {
        const uint16_t pwm = led_matrix_image().at(3, 3)[0];
        for (int percent = 0; percent <= 100; ++percent) {
            if (percent * 65535 / 100 == pwm) return percent;
        }
        return -1;
    }

    static Outputs outputs() {
        return {front_percent(), oled_image().contrast,
                static_cast<int>(std::lround(status_lights_model_state().brightness * 100))};
    }

    static BrightnessControlState state(BrightnessControl* control) {
        BrightnessControlState state;
        dexi_state_get(brightness_control_get_state(control), &state);
        return state;
    }

    FrontDisplaySrv* front_ = nullptr;
};

TEST_F(BrightnessControlTest, ManualFiftyFiveUsesTheTablesOfInternalFiveAndIsKept) {
    run([&](Storage*) {
        BrightnessControl* control = start();
        brightness_control_set_manual_brightness(control, 55);
        dexi_delay_ms(50);
        EXPECT_EQ(outputs(), (Outputs{43, 17, 50}));
        const BrightnessControlState now = state(control);
        EXPECT_EQ(now.mode, BrightnessControlBrightnessModeManual);
        EXPECT_EQ(now.effective_brightness, 50);
        EXPECT_EQ(now.brightness_setting, 55);
    });
    const std::string saved = read_host(kSettingsFile);
    EXPECT_NE(saved.find("\"mode\":\t\"manual\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"brightness\":\t55"), std::string::npos) << saved;
}

TEST_F(BrightnessControlTest, AnOverrideTakesOneOutputOutOfTheSetting) {
    run([&](Storage*) {
        BrightnessControl* control = start();
        brightness_control_set_manual_brightness(control, 0);
        brightness_control_set_brightness_override(control, BrightnessControlModuleFrontDisplay, 100);
        dexi_delay_ms(50);
        EXPECT_EQ(outputs(), (Outputs{100, 4, 5}));
        brightness_control_reset_brightness_override(control, BrightnessControlModuleFrontDisplay);
        dexi_delay_ms(50);
        EXPECT_EQ(outputs(), (Outputs{25, 4, 5}));
    });
}

TEST_F(BrightnessControlTest, AutomaticModeFollowsTheLightLevel) {
    run([&](Storage*) {
        BrightnessControl* control = start(31.6);
        EXPECT_EQ(state(control).mode, BrightnessControlBrightnessModeAuto);
        dexi_delay_ms(6000);  // the window of five readings has filled
        EXPECT_EQ(light_sensor_get_light_level(), 2);
        EXPECT_EQ(outputs(), (Outputs{28, 7, 20}));
        EXPECT_EQ(state(control).effective_brightness, 20);

        bh1730_model_set_lux(20000);
        dexi_delay_ms(6000);
        EXPECT_EQ(outputs(), (Outputs{100, 71, 90}));
    });
}

// The light sensor publishes only when the level changes, so a level the service never takes would
// leave automatic brightness wrong until the light changes again. Here the service's queue is full
// and a thread above it keeps the CPU for 300 ms while ten levels arrive: once the service runs,
// the last one must be in force.
TEST_F(BrightnessControlTest, LevelsThatArriveWhileTheServiceIsBusyEndAtTheLastLevel) {
    run([&](Storage*) {
        BrightnessControl* control = start(31.6);
        dexi_delay_ms(6000);
        ASSERT_EQ(outputs(), (Outputs{28, 7, 20}));  // level 2
        auto* events = static_cast<DexiPubSub*>(dexi_record_open(RECORD_LIGHT_SENSOR_EVENTS));
        const DexiThreadPriority priority = dexi_thread_get_current_priority();
        dexi_thread_set_current_priority(DexiThreadPriorityHighest);
        // Four requests that change nothing fill the queue (it holds four).
        for (int i = 0; i < 4; ++i) {
            brightness_control_reset_brightness_override(control, BrightnessControlModuleStatusLights);
        }
        DexiThread* busy = dexi_thread_alloc_ex("Busy", 1024, [](void*) -> int32_t {
            // Spins in steps, so the clock moves and timeouts above this thread fire meanwhile;
            // nothing below it runs.
            for (int ms = 0; ms < 300; ++ms) dexi_delay_us(1000);
            return 0;
        }, nullptr);
        dexi_thread_set_priority(busy, DexiThreadPriorityHigh);
        dexi_thread_start(busy);
        for (uint8_t level : {9, 0, 10, 5, 8, 1, 7, 6, 4, 3}) {
            LightSensorEvent event{LightSensorEventTypeLightLevelChanged, {level}};
            dexi_pubsub_publish(events, &event);
        }
        dexi_thread_set_current_priority(priority);
        dexi_thread_join(busy);
        dexi_thread_free(busy);
        dexi_delay_ms(50);
        EXPECT_EQ(outputs(), (Outputs{31, 9, 30}));  // level 3
        EXPECT_EQ(state(control).effective_brightness, 30);
        dexi_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    });
}

TEST_F(BrightnessControlTest, StoredSettingsOutOfRangeLoadAsTheDefault) {
    write_host(kSettingsFile, R"({"version":1,"values":{"mode":"manual","brightness":150}})");
    run([&](Storage*) {
        BrightnessControl* control = start();
        EXPECT_EQ(state(control).brightness_setting, 50);
        EXPECT_EQ(state(control).mode, BrightnessControlBrightnessModeManual);
        EXPECT_EQ(outputs(), (Outputs{43, 17, 50}));
    });
}

TEST_F(BrightnessControlTest, DisplayCommandSetsBrightnessOrPrintsItsUsage) {
    run([&](Storage*) {
        BrightnessControl* control = start();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "display", CliCommandFlagParallelSafe, display_cli, nullptr);
        {
            CliSession session(registry);
            session.type("display brightness 70\r");
            dexi_delay_ms(50);
            EXPECT_EQ(state(control).brightness_setting, 70);
            EXPECT_EQ(outputs(), (Outputs{61, 30, 70}));
            session.type("display brightness auto\r");
            dexi_delay_ms(50);
            EXPECT_EQ(state(control).mode, BrightnessControlBrightnessModeAuto);
            EXPECT_NE(session.type("display brightness bright\r").find("Error! Unable to parse 'bright' as brightness value "),
                      std::string::npos);
            const char* usage = "Incorect arguments\r\nUsage: display <action> <action_args>\r\nActions:\r\n";
            EXPECT_NE(session.type("display dim\r").find(usage), std::string::npos);
            EXPECT_NE(session.type("display show side /x.bin\r").find(usage), std::string::npos);
            EXPECT_NE(session.type("display show front /ext/none.bin\r").find("Error! File not found '/ext/none.bin'"),
                      std::string::npos);
        }
        cli_registry_free(registry);
    });
}

}  // namespace
