// The clock's settings ("/data/settings.json" of appid "clock").
#pragma once

struct ClockSettings {
    bool show_date;     // default true
    bool show_seconds;  // default false
};

// In the application's thread.
ClockSettings clock_settings_load();
bool clock_settings_save(const ClockSettings& settings);
