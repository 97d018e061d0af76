// The status lights service against the co-processor model: the wire frames it sends, the
// brightness it keeps, and the "status_lights" command.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cli/tests/cli_session.h"
#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"
#include "models/status_lights/status_lights_model.h"
#include "status_lights/status_lights.h"

namespace {

// Runs the service against a model of the co-processor and compares the bytes that arrive there.
// This helper resets the model, brings up the link before the service that needs it, and returns
// once the model reports the lights channel ready. The tests then drive the public calls or the
// command line and poll until the expected number of frames has arrived, since sending happens in
// the service thread.
StatusLights* start_status_lights() {
    status_lights_model_reset();
    start_link();
    start_service("StatusLightsSrv", 1024, status_lights_srv);
    auto* lights = static_cast<StatusLights*>(dexi_record_open(RECORD_STATUS_LIGHTS));
    EXPECT_TRUE(wait_until([] { return coprocessor()->device_ready(IntercomChannelIdStatusLights); }));
    return lights;
}

// All frames received on the channel so far, in order of arrival. Reading does not remove them, so
// the counts in the tests are totals.
std::vector<std::vector<uint8_t>> sent_frames() { return coprocessor()->received_on(IntercomChannelIdStatusLights); }

// The expected frame for a level: 1.0 is stored as 00 00 80 3F, followed by zeros except for the
// command id 1 in byte 8.
std::vector<uint8_t> brightness_frame(float value) {
    std::vector<uint8_t> frame(kStatusLightsCommandSize, 0);
    std::memcpy(frame.data(), &value, sizeof value);
    frame[8] = StatusLightsCommandIdSetBrightness;
    return frame;
}

TEST(StatusLights, SendsTwelveByteCommandsAndKeepsTheBrightness) {
    firmware_test_run([] {
        StatusLights* lights = start_status_lights();
        // The answer also shows that the service is already taking messages, so the check for no
        // frames below is meaningful.
        EXPECT_EQ(status_lights_get_brightness(lights), 50);
        EXPECT_TRUE(sent_frames().empty()) << "nothing is sent at start";

        status_lights_set_brightness(lights, 100);
        status_lights_set_brightness(lights, 0);
        // Four different channel values, so swapped colour bytes would show. Off carries its
        // colour on the wire like any other preset.
        status_lights_run_preset(lights, StatusLightsPresetOff, Color{0x11, 0x22, 0x33, 0x44});
        status_lights_run_preset(lights, StatusLightsPresetBlink, Color{0, 0, 255, 255});
        // Queued behind the four commands, so it is answered after them and returns the later of
        // the two brightness values, 0 and not 100.
        EXPECT_EQ(status_lights_get_brightness(lights), 0);
        // The frames still have to cross the link, so their arrival is awaited separately.
        ASSERT_TRUE(wait_until([] { return sent_frames().size() == 4; }));
        const std::vector<std::vector<uint8_t>> expected = {
            brightness_frame(1.0f),
            brightness_frame(0.0f),
            {StatusLightsPresetOff, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, StatusLightsCommandIdRunPreset, 0, 0, 0},
            {StatusLightsPresetBlink, 0, 0, 255, 255, 0, 0, 0, StatusLightsCommandIdRunPreset, 0, 0, 0},
        };
        EXPECT_EQ(sent_frames(), expected);
        const StatusLightsModelState shown = status_lights_model_state();
        EXPECT_EQ(shown.preset, StatusLightsModelPreset::Blink);
        // The model has accepted all four frames, including brightness 0 and the preset Off.
        EXPECT_EQ(shown.refused, 0u);
    });
}

TEST(StatusLights, CommandRunsTheStaticColourOrPrintsItsUsage) {
    firmware_test_run([] {
        start_status_lights();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "status_lights", CliCommandFlagParallelSafe, status_lights_cli, nullptr);
        {
            CliSession session(registry);
            const char* usage = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n";
            // One case for each way to fail: a missing number, a value above 255, a word and a
            // negative number.
            for (const char* wrong : {"status_lights 255 0\r", "status_lights 256 0 0\r", "status_lights red 0 0\r",
                                      "status_lights -1 0 0\r"}) {
                EXPECT_NE(session.type(wrong).find(usage), std::string::npos) << wrong;
            }
            // The command returns before it opens the lights record when an argument is wrong, so
            // not even a partly valid line sends a frame.
            EXPECT_TRUE(sent_frames().empty());
            session.type("status_lights 255 0 0\r");
            ASSERT_TRUE(wait_until([] { return sent_frames().size() == 1; }));
            const StatusLightsModelState shown = status_lights_model_state();
            EXPECT_EQ(shown.preset, StatusLightsModelPreset::StaticColor);
            // In wire order, blue, green, red, alpha: the first number typed ends up third, and
            // the command adds the alpha of 255.
            EXPECT_EQ(shown.color, (std::array<uint8_t, 4>{0, 0, 255, 255}));
        }
        // The inner block has ended the session by now, so the registry is no longer in use when
        // it is freed.
        cli_registry_free(registry);
    });
}

}  // namespace
