// The settings menu ("Settings menu", app id "settings_menu"): the application of the mode
// switch's Settings position. A title screen "SETTINGS", then a menu of the settings table's
// entries that want to be listed, each with its own titles, icons and extra text. Started with an
// entry's app id (on its way back from that entry) it goes straight to the menu with that entry
// selected.
#pragma once

#include <cstdint>

#define SETTINGS_ASSETS "/ext/apps_assets/settings/"

#ifdef __cplusplus
extern "C" {
#endif

int32_t settings_app(void* args);

#ifdef __cplusplus
}
#endif
