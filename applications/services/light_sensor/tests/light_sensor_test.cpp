// The light sensor: the level mapping, the moving mean, and the service against the BH1730 model
// on the I2C bus (readings, a sensor that is absent or stops answering, the command).
#include <gtest/gtest.h>

#include <vector>

#include "cli/tests/cli_session.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "drivers/bh1730.h"
#include "firmware_test.h"
#include "front_display/tests/front_display_fixture.h"
#include "light_sensor/light_sensor.h"
#include "light_sensor/light_sensor_data.h"
#include "models/light_sensor/bh1730.h"

namespace {

// Checks the light sensor from the inside out: first the pure functions (lux to level, the moving
// mean, channel counts to lux), then the running service, then the console command. The service
// and command tests put a modelled BH1730 on the bus, set its brightness or detach it, let device
// time pass and compare what comes out with the model's own counts. Each scenario attaches or
// detaches the model before it starts the service or the command, because the first reading
// already depends on it.
TEST(LightSensorData, MeanLuxMapsToALevelLogarithmically) {
    // Levels are rounded to the nearest step of a logarithmic scale: 1000 lux is two of the three
    // decades between 10 and 10000, 6.67 of 10 steps, hence 7. Readings outside the range are held
    // at 0 or 10.
    const struct {
        float lux;
        uint8_t level;
    } cases[] = {{0, 0}, {10, 0}, {31.6f, 2}, {100, 3}, {1000, 7}, {5000, 9}, {10000, 10}, {50000, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(light_sensor_data_map(kLightSensorDataConfigDefault, c.lux), c.level) << c.lux << " lux";
    }
    LightSensorDataConfig linear = kLightSensorDataConfigDefault;
    linear.use_logarithmic_mapping = false;
    // Halfway along the linear range: (5005 - 10) / (10000 - 10) is 0.5, so level 5.
    EXPECT_EQ(light_sensor_data_map(linear, 5005), 5);
}

// The window starts out filled with the configured minimum of 10 lux, so early means are pulled
// down. One reading of 31.6 gives a mean of 14.32 (level 1); the fifth replaces the last 10 and
// reaches level 2.
TEST(LightSensorData, TheLevelFollowsTheMeanOfTheLastFiveReadings) {
    firmware_test_run([] {
        LightSensorData data;
        light_sensor_data_init(&data, kLightSensorDataConfigDefault);
        EXPECT_FLOAT_EQ(data.lux_mean, 10.0f);
        const std::vector<uint8_t> levels = {1, 1, 1, 1, 2, 2};  // 31.6 lux replacing the 10s at start
        for (uint8_t expected : levels) EXPECT_EQ(light_sensor_data_add(&data, 31.6f), expected);
        EXPECT_FLOAT_EQ(data.lux_mean, 31.6f);
        EXPECT_FLOAT_EQ(data.lux_instant, 31.6f);
        // Replaces just the oldest of the five readings, so the mean becomes 225.28 and not 1000.
        light_sensor_data_add(&data, 1000.0f);
        EXPECT_NEAR(data.lux_mean, (4 * 31.6f + 1000.0f) / 5, 0.01);
    });
}

// The ratio data1/data0 picks the band, and each band has its own pair of coefficients. For 1000
// and 200 the ratio is 0.2, giving 1.290 * 1000 - 2.733 * 200 = 743.4 before the common scale
// factor.
TEST(Bh1730, FormulaOverTheChannelRatio) {
    const struct {
        uint16_t data0, data1;
        float lux;
    } cases[] = {
        {0, 100, 0.0f},                      // no visible light: 0, not a division by zero
        {1000, 200, (1290 - 546.6f) * 102.6f / 102.5696f},  // ratio 0.2
        {1000, 400, (795 - 343.6f) * 102.6f / 102.5696f},
        {1000, 1000, (510 - 345) * 102.6f / 102.5696f},
        {1000, 1500, (276 - 195) * 102.6f / 102.5696f},
        {1000, 3000, 0.0f},                  // beyond every band
        // A ratio on a band's edge belongs to the band above it.
        {1000, 260, (795 - 223.34f) * 102.6f / 102.5696f},
        {1000, 550, (510 - 189.75f) * 102.6f / 102.5696f},
        {1000, 1090, (276 - 141.7f) * 102.6f / 102.5696f},
        {1000, 2130, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(bh1730_lux_from_counts(c.data0, c.data1), c.lux, 0.05) << c.data0 << "/" << c.data1;
}

struct Levels {
    std::vector<uint8_t> heard;
};

void hear(const void* message, void* context) {
    static_cast<Levels*>(context)->heard.push_back(static_cast<const LightSensorEvent*>(message)->light_level.val);
}

TEST(LightSensor, ReadsOnceASecondAndPublishesEachChangeOfLevel) {
    firmware_test_run([] {
        bh1730_model_attach();
        bh1730_model_set_lux(1000);
        displays_start_service("LightSensorSrv", 1024, light_sensor_srv);
        Levels levels;
        // The subscription must be in place before the first change, since level 4 is part of the
        // expected list.
        dexi_pubsub_subscribe(static_cast<DexiPubSub*>(dexi_record_open(RECORD_LIGHT_SENSOR_EVENTS)), hear, &levels);
        // Leaves time for five readings at one a second, enough to push out every starting value.
        dexi_delay_ms(5500);
        // The mean climbs from 10 lux as the window fills: 208, 406, 604, 802, 1000 lux, levels
        // 4, 5, 6, 6, 7; each change is published once.
        EXPECT_EQ(levels.heard, (std::vector<uint8_t>{4, 5, 6, 7}));
        EXPECT_EQ(light_sensor_get_light_level(), 7);
        // The chip delivers whole counts, so the lux computed from them can miss 1000 slightly.
        EXPECT_NEAR(light_sensor_get_lux(), 1000, 2);
        EXPECT_NEAR(light_sensor_get_lux_instant(), 1000, 2);
        uint16_t raw0 = 0, raw1 = 0;
        EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw0));
        EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw1));
        EXPECT_EQ(raw0, bh1730_model_counts().data0);
        EXPECT_EQ(raw1, bh1730_model_counts().data1);

        // A sensor that stops answering leaves the level where it was.
        bh1730_model_detach();
        // Spans more than one reading period, so at least one read fails and is logged.
        dexi_delay_ms(2000);
        EXPECT_EQ(light_sensor_get_light_level(), 7);
        EXPECT_NE(firmware_test_log().find("Failed to read light sensor"), std::string::npos);
    });
}

TEST(LightSensor, AnAbsentSensorIsReportedAndNeverRead) {
    firmware_test_run([] {
        bh1730_model_detach();
        displays_start_service("LightSensorSrv", 1024, light_sensor_srv);
        dexi_record_open(RECORD_LIGHT_SENSOR_EVENTS);
        // Several reading periods pass, so the missing read error below shows that the service
        // does not try to read after a failed start.
        dexi_delay_ms(3000);
        EXPECT_NE(firmware_test_log().find("Failed to initialize light sensor"), std::string::npos);
        EXPECT_EQ(firmware_test_log().find("Failed to read light sensor"), std::string::npos);
        EXPECT_EQ(light_sensor_get_light_level(), 0);
    });
}

TEST(LightSensor, CommandPrintsBothChannelsAndTheLuxOrThatTheSensorIsUnreachable) {
    firmware_test_run([] {
        bh1730_model_attach();
        bh1730_model_set_lux(250);
        // The command reads the chip directly and does not start it, so the test has to.
        ASSERT_TRUE(bh1730_init(DexiHalI2cBusInternal));  // measuring, as the service leaves it
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "light_sensor", CliCommandFlagParallelSafe, light_sensor_cli, nullptr);
        {
            CliSession session(registry);
            dexi_delay_ms(200);  // one integration period
            // Both the expected text and the command derive from these counts through the same
            // formula, so the strings can be compared exactly.
            const Bh1730Counts counts = bh1730_model_counts();
            char expected[128];
            std::snprintf(expected, sizeof expected, "data0: %d\r\ndata1: %d\r\nlux  : %.2f\r\n", counts.data0,
                          counts.data1, static_cast<double>(bh1730_lux_from_counts(counts.data0, counts.data1)));
            EXPECT_NE(session.type("light_sensor\r").find(expected), std::string::npos);
            bh1730_model_detach();
            EXPECT_NE(session.type("light_sensor\r").find("Error: Can't reach sensor via I2C.\r"), std::string::npos);
        }
        // Freed after the inner scope has ended the session, which uses the registry.
        cli_registry_free(registry);
    });
}

}  // namespace
