// The real-time clock: UTC, kept across resets by the backup domain.
#pragma once

#include <cstdint>

constexpr uint32_t kDexiHalRtcFirstBootMarker = 0x10F1;
// 2026-01-01 00:00:00 UTC: the clock's value on the first boot.
constexpr uint64_t kDexiHalRtcDefaultTimestamp = 1767225600;

void dexi_hal_rtc_init_early();
void dexi_hal_rtc_init();
uint32_t dexi_hal_rtc_get_timestamp();     // seconds since 1970
uint64_t dexi_hal_rtc_get_timestamp_ms();  // milliseconds since 1970
void dexi_hal_rtc_set_timestamp_ms(uint64_t timestamp_ms);
