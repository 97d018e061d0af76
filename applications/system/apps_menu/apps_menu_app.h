// The applications menu ("AppsMenu", appid "apps_menu"): the application of the switch position
// Apps. A title screen "APPS", then a menu of the applications it knows (the clock) that the image
// has; the chosen one is remembered and started again directly the next time the switch comes to
// Apps, as long as the image can start it.
#pragma once

#include <cstdint>

#define APPS_MENU_ASSETS "/ext/apps_assets/apps_menu/"

#ifdef __cplusplus
extern "C" {
#endif

int32_t apps_menu_app(void* args);

#ifdef __cplusplus
}
#endif
