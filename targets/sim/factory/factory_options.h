// What the factory sets before the first power-up, as options of the simulator:
//   --rtc ISO8601            the board's clock (UTC after the text's offset; years 2000 to 2099)
//   --setting APP.KEY=VALUE  one key of APP's settings file ("/ext/apps_data/APP/settings.json")
//                            on the card; VALUE is JSON when it reads as JSON (true, 12, "text"),
//                            a text otherwise; repeatable
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FactorySetting {
    std::string app;
    std::string key;
    std::string value;  // as given
};

struct FactoryOptions {
    bool rtc_given = false;
    uint64_t rtc_ms = 0;  // milliseconds since 1970, UTC
    std::vector<FactorySetting> settings;
};

// True when `option` is one of these (then `problem` says what was wrong with its value, if
// anything); `value` takes the option's value.
bool factory_options_parse(const std::string& option, const std::function<std::string()>& value,
                           FactoryOptions* options, std::string* problem);
// Writes the settings into the card's external volume folder. False with `problem` on failure.
bool factory_options_write_settings(const FactoryOptions& options, const std::string& ext_dir, std::string* problem);
// Sets the RTC (after the machine is set up, before it starts).
void factory_options_set_rtc(const FactoryOptions& options);
