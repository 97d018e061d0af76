// The device-unique key from the part's key store (the model on the simulated board).
#include "dexi_hal/device_key.h"

#include "models/device_key.h"

static_assert(kDexiHalDeviceKeySize == kDeviceKeySize);

void dexi_hal_device_key_get(uint8_t key[kDexiHalDeviceKeySize]) { device_key_read(key); }
