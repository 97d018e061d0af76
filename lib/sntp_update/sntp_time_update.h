// One network time update: an SNTP request to the server, and the RTC set from the answer once it
// passed the client's checks and lies in the years the RTC holds (2000 to 2099). The time service
// runs it on a short-lived thread of its own ("SntpTimeUpdate") and hears the result back.
#pragma once

#include <cstdint>

#ifndef SNTP_TIME_UPDATE_STATUS_DEFINED
#define SNTP_TIME_UPDATE_STATUS_DEFINED
typedef enum {
    SntpTimeUpdateStatusNone = 0,
    SntpTimeUpdateStatusOk = 1,
    SntpTimeUpdateStatusError = 2,
    SntpTimeUpdateStatusTimeout = 3,
} TimeUpdateStatus;
#endif

// Whole update, on the calling thread (which it readies for the IP stack): waits for the answer
// in 1000 ms polls, at most 30 000 ms. `server_address` is "udp://host:port" (or "host:port",
// or "host" for port 123).
constexpr uint32_t kSntpTimeUpdatePollMs = 1000;
constexpr uint32_t kSntpTimeUpdateLimitMs = 30000;
constexpr uint32_t kSntpTimeUpdateStackSize = 2048;

typedef void (*SntpTimeUpdateCallback)(TimeUpdateStatus status, void* context);

#ifdef __cplusplus
extern "C" {
#endif

TimeUpdateStatus sntp_time_update_run(const char* server_address);
// Runs the update on its own thread "SntpTimeUpdate", which frees itself when it ends; the
// callback is called on that thread with the result, just before it ends. The address is copied.
void sntp_time_update_start(const char* server_address, SntpTimeUpdateCallback callback, void* context);
// Sets the RTC to `time_ms` (milliseconds since 1970, UTC) and logs the exact time and the
// adjustment; false, with the RTC untouched, for a time outside 2000 to 2099.
bool sntp_time_update_set_rtc(uint64_t time_ms);

#ifdef __cplusplus
}
#endif
