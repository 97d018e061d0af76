// The applications menu's settings ("/data/settings.json" of appid "apps_menu").
#pragma once

#include <cstddef>

constexpr size_t kAppsMenuActiveApplicationSize = 33;  // 32 characters and the terminator

struct AppsMenuSettings {
    char active_application[kAppsMenuActiveApplicationSize];  // empty: none remembered
};

AppsMenuSettings apps_menu_settings_load();
bool apps_menu_settings_save(const AppsMenuSettings& settings);
