// The battery-backed part of the simulated board: the non-volatile word block and the real-time
// clock with its backup register. Both live in files of the device's data folder so that they
// survive a reset of the process, as they survive a reset of the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Chooses the data folder (created if missing). Until set, the state lives only in memory.
void backup_domain_set_folder(const std::string& folder);
const std::string& backup_domain_folder();

// The 24-byte non-volatile block.
constexpr size_t kBackupSramSize = 24;
void backup_domain_read_sram(uint8_t* out);   // kBackupSramSize bytes
void backup_domain_write_sram(const uint8_t* data);

// Real-time clock: milliseconds since 1970 (UTC), and backup register 0.
uint64_t backup_domain_rtc_now_ms();
void backup_domain_rtc_set_ms(uint64_t epoch_ms);
uint32_t backup_domain_rtc_marker();
void backup_domain_rtc_set_marker(uint32_t value);
// The battery ran flat: the block reads as zeros and the clock stopped, its backup register
// cleared (as at the very first power-up).
void backup_domain_power_loss();
// Writes the clock's state to the data folder (before the process ends).
void backup_domain_save();
