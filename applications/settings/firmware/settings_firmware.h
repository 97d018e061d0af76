// Firmware settings ("Settings Firmware", app id "firmware"): check for a firmware update, confirm
// and download it, and switch automatic updates on or off, through the updater service
// (settings_helpers/updater_port.h). A known update opens straight on its dialog.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

int32_t settings_firmware_app_entry(void* argument);

#ifdef __cplusplus
}
#endif
