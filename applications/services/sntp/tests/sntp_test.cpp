// The time service with the storage service on a card of its own, in virtual time: its settings
// file, the local time across a daylight-saving change, and a save that fails.
#include <gtest/gtest.h>

#include <cstring>

#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/rtc.h"
#include "models/emmc.h"
#include "sntp/sntp.h"
#include "storage/tests/storage_fixture.h"

namespace {

// The settings file as seen from the host. The service itself reaches it as "/data/settings.json".
constexpr const char* kSettingsFile = "ext/apps_data/sntp/settings.json";

class SntpTest : public StorageTest {
protected:
    // The appid has to be set before the thread starts, since sntp_srv loads its file from that
    // appid's data area early on. Opening the record then gives a service whose settings are
    // loaded.
    static Sntp* start() {
        DexiThread* thread = dexi_thread_alloc_service("SntpSrv", 2048, sntp_srv, nullptr);
        dexi_thread_set_appid(thread, "sntp");
        dexi_thread_start(thread);
        return static_cast<Sntp*>(dexi_record_open(RECORD_SNTP));
    }

    static void set_rtc(const char* iso8601) {
        DateTimeMs utc{};
        ASSERT_TRUE(datetime_parse_timestamp(iso8601, &utc.date_time));
        dexi_hal_rtc_set_datetime(&utc);
    }

    // Formats the time together with its offset, so one comparison checks both the clock and the
    // zone rule.
    static std::string local_text(Sntp* sntp) {
        const LocalTime local = sntp_get_local_time(sntp);
        char text[kDatetimeTimestampSize];
        datetime_format_timestamp(&local, text);
        return text;
    }
};

TEST_F(SntpTest, ANewCardGetsTheDefaultsAndOutOfRangeValuesAreRepaired) {
    // The 10 is below the limit of 60, "13h" is no known format and "Berl" is only a prefix. 3600
    // is exactly the upper limit and must survive. The keys left out have to get their defaults.
    write_host(kSettingsFile,
               R"({"version": 1, "values": {"boot_delay": 10, "time_format": "13h", "timezone": "Berl",
                   "retry_sync_interval": 3600}})");
    run([](Storage*) {
        Sntp* sntp = start();
        SntpSettings settings{};
        sntp_get_settings(sntp, &settings);
        EXPECT_TRUE(settings.is_enabled);
        EXPECT_STREQ(settings.server_address, "udp://time.orvex.test:123");
        EXPECT_STREQ(settings.timezone.name, "Berlin");  // a prefix finds its zone; the full name is kept
        EXPECT_EQ(settings.boot_delay, 300);
        EXPECT_EQ(settings.background_sync_interval, 10800);
        EXPECT_EQ(settings.retry_sync_interval, 3600);
        EXPECT_EQ(settings.time_format, SntpSettingTimeFormat24h);
        dexi_record_close(RECORD_SNTP);
    });
    // Read from the host after the run, to show that the repaired values were also written back
    // and not just used in memory.
    const std::string repaired = read_host(kSettingsFile);
    EXPECT_NE(repaired.find("\"boot_delay\":\t300"), std::string::npos) << repaired;
    EXPECT_NE(repaired.find("\"time_format\":\t\"24h\""), std::string::npos) << repaired;
}

TEST_F(SntpTest, LocalTimeFollowsTheZoneAcrossTheSpringChange) {
    run([](Storage*) {
        Sntp* sntp = start();
        SntpSettings settings{};
        sntp_get_settings(sntp, &settings);
        EXPECT_STREQ(settings.timezone.name, "Universal");
        ASSERT_TRUE(utz_get_zone_by_name("Berlin", &settings.timezone));
        ASSERT_TRUE(sntp_set_settings(sntp, &settings));
        // The last second of winter time, at +01:00. One second later the offset is +02:00, so the
        // local clock goes from 01:59:59 to 03:00:00 and the hour from 02:00 never appears.
        set_rtc("2025-03-30T00:59:59Z");
        EXPECT_EQ(local_text(sntp), "2025-03-30T01:59:59+01:00");
        set_rtc("2025-03-30T01:00:00Z");
        EXPECT_EQ(local_text(sntp), "2025-03-30T03:00:00+02:00");
        dexi_record_close(RECORD_SNTP);
    });
    // The file holds the zone by its name, not by its offset or rules.
    EXPECT_NE(read_host(kSettingsFile).find("\"timezone\":\t\"Berlin\""), std::string::npos);
}

TEST_F(SntpTest, SettingsThatCannotBeSavedAreNotTaken) {
    run([](Storage*) {
        Sntp* sntp = start();
        SntpSettings settings{};
        sntp_get_settings(sntp, &settings);
        settings.time_format = SntpSettingTimeFormat12h;
        // Clears earlier faults first, so that only the one armed next can affect the save.
        emmc_clear_write_faults();
        emmc_fail_write(1);
        EXPECT_FALSE(sntp_set_settings(sntp, &settings));
        // Asks the service again instead of looking at the local copy, which already has the
        // refused value.
        SntpSettings kept{};
        sntp_get_settings(sntp, &kept);
        EXPECT_EQ(kept.time_format, SntpSettingTimeFormat24h);
        // Out of its limits: refused by the provider, nothing written.
        settings.time_format = SntpSettingTimeFormat24h;
        // One below the lower limit of 60. The time format is put back first, so the boot delay is
        // the only change that can cause the refusal.
        settings.boot_delay = 59;
        EXPECT_FALSE(sntp_set_settings(sntp, &settings));
        sntp_get_settings(sntp, &kept);
        EXPECT_EQ(kept.boot_delay, 300);
        dexi_record_close(RECORD_SNTP);
    });
    // Neither failed save may have left the 12-hour format in the file.
    EXPECT_EQ(read_host(kSettingsFile).find("12h"), std::string::npos);
}

}  // namespace
