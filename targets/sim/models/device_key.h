// The microcontroller's device-unique key: 256 bits that the part holds in a store the card never
// sees, different on every board. Only the HAL reads it, to hand it to the sealing of secrets.
//
// The simulated board keeps it in a file of its data folder, beside (never inside) the card's
// folders, so that a card copied to another board's data folder meets another key. A data folder
// without the file gets fresh random bytes the first time, written there (temporary name, then
// rename). Without a file the key lives in memory only (random per process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kDeviceKeySize = 32;

// Loads the key from `path`, making and saving a fresh one when the file is missing or short.
void device_key_set_file(const std::string& path);
// Tests: this board's key (another value plays another board), in memory only.
void device_key_set(const uint8_t key[kDeviceKeySize]);
void device_key_read(uint8_t out[kDeviceKeySize]);
