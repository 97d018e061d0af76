// The time service (record "sntp"): holds the time settings (server, time zone, intervals, 12- or
// 24-hour clock) in "/data/settings.json" of appid "sntp", and tells any thread the local time
// from the RTC (UTC) and the configured zone. Every call posts a message to the service's thread
// and waits for its answer.
//
// Setting the RTC from a time server is the job of the service's update thread, which reports
// back to this thread; until that is in place the RTC keeps the time it was given (by the factory,
// the "date" command or the HTTP time API).
#pragma once

#include <cstddef>
#include <cstdint>

#include "time_zones/datetime.h"
#include "time_zones/utz.h"

#define RECORD_SNTP "sntp"

constexpr size_t kSntpServerAddressSize = 64;  // 63 characters and the terminator

enum SntpSettingTimeFormat : uint8_t {
    SntpSettingTimeFormat24h = 0,
    SntpSettingTimeFormat12h = 1,
};

struct SntpSettings {
    bool is_enabled;
    char server_address[kSntpServerAddressSize];  // "udp://" host ":" port
    utz_zone_t timezone;
    int32_t boot_delay;                // seconds, 60 to 600
    int32_t background_sync_interval;  // seconds, 7200 to 172800
    int32_t retry_sync_interval;       // seconds, 300 to 3600
    SntpSettingTimeFormat time_format;
};

enum SntpState : uint8_t {
    SntpStateBoot = 0,
    SntpStateInSync = 1,
    SntpStateRetry = 2,
};

typedef struct Sntp Sntp;

#ifdef __cplusplus
extern "C" {
#endif

int32_t sntp_srv(void* context);

void sntp_get_settings(Sntp* sntp, SntpSettings* settings);
// Saves them to the file; only a successful save makes them the service's.
bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings);
LocalTime sntp_get_local_time(Sntp* sntp);

// The settings file, for the service and its tests: load repairs and fills in defaults.
SntpSettings sntp_settings_load();
bool sntp_settings_save(const SntpSettings* settings);
SntpSettings sntp_settings_default();

#ifdef __cplusplus
}
#endif
