// Smart home settings ("Matter settings", app id "matter_settings"): pair the device with a Matter
// controller (its pairing codes, the QR code among them, on the back display) and follow the
// commissioning; forget every controller (asked first) and restart. A device without Wi-Fi is sent
// to the Wi-Fi settings first.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t matter_settings_entry(void* argument);

#ifdef __cplusplus
}
#endif
