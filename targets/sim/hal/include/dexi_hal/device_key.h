// The microcontroller's device-unique key, kept by the part outside the card. Only the sealing
// library asks for it; nothing logs, shows or stores it. The caller wipes its copy after use.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kDexiHalDeviceKeySize = 32;

void dexi_hal_device_key_get(uint8_t key[kDexiHalDeviceKeySize]);
