// The factory's clock and settings. The settings file keeps its other keys; a new one gets the
// settings version 1 that the services' files start at. Runs on the host before the firmware starts,
// so cJSON allocates from the host heap here.
#include "factory/factory_options.h"

#include <cjson/cJSON.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dexi_hal/rtc.h"
#include "models/backup_domain.h"
#include "time_zones/datetime.h"

namespace fs = std::filesystem;

namespace {

// An application id as the card's folders name them: no path can be made of it.
bool is_app_id(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// Returns the problem's text, empty on success; `options` is changed only once both checks have
// passed.
std::string parse_rtc(const std::string& text, FactoryOptions* options) {
    DateTime utc{};
    if (!datetime_parse_timestamp(text.c_str(), &utc)) return "--rtc takes an ISO 8601 date and time with offset";
    // The year is checked after the offset is applied: 2000-01-01T00:30:00+01:00 is still 1999 in
    // UTC and is refused.
    if (!datetime_is_rtc_year(&utc)) return "--rtc: the clock holds the years 2000 to 2099 (UTC)";
    options->rtc_given = true;
    options->rtc_ms = datetime_datetime_to_timestamp(&utc) * 1000;
    return "";
}

std::string parse_setting(const std::string& text, FactoryOptions* options) {
    const size_t dot = text.find('.');
    const size_t equals = text.find('=');
    // Only the first dot and the first "=" count. In "clock.mode=12" they are at 5 and 10, so the
    // key is the 4 characters from 6, "mode". The value may hold both signs, but "a=b.c" is
    // refused because its dot comes after the "=".
    if (dot == std::string::npos || equals == std::string::npos || dot > equals) {
        return "--setting takes APP.KEY=VALUE";
    }
    FactorySetting setting{text.substr(0, dot), text.substr(dot + 1, equals - dot - 1), text.substr(equals + 1)};
    if (!is_app_id(setting.app)) return "--setting: APP is an application id (a-z, 0-9, _)";
    if (setting.key.empty()) return "--setting: KEY is missing";
    options->settings.push_back(setting);
    return "";
}

// The last argument demands that the whole text be JSON: "12" becomes a number, while "12abc"
// becomes a string instead of being read as 12. The caller owns the result.
cJSON* value_of(const std::string& text) {
    cJSON* json = cJSON_ParseWithOpts(text.c_str(), nullptr, true);
    return json != nullptr ? json : cJSON_CreateString(text.c_str());
}

// Reads the app's settings file, changes one key and writes the whole file back. The result of
// making the folder is not looked at by itself; without the folder, opening the temporary file
// fails and reports the problem.
bool write_one(const FactorySetting& setting, const std::string& ext_dir, std::string* problem) {
    const fs::path folder = fs::path(ext_dir) / "apps_data" / setting.app;
    const fs::path file = folder / "settings.json";
    std::error_code error;
    fs::create_directories(folder, error);
    cJSON* root = nullptr;
    if (std::ifstream in{file}; in) {
        std::stringstream text;
        text << in.rdbuf();
        root = cJSON_Parse(text.str().c_str());
    }
    // Covers a file that is absent, does not parse or holds something other than an object: `root`
    // is then null or of the wrong type, and the settings start from an empty object.
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = cJSON_CreateObject();
    }
    if (!cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(root, "version"))) {
        // cJSON appends without looking for an equal name, so the unusable entry has to go first
        // or the object would hold "version" twice. An existing number is kept.
        cJSON_DeleteItemFromObjectCaseSensitive(root, "version");
        cJSON_AddNumberToObject(root, "version", 1);
    }
    cJSON* values = cJSON_GetObjectItemCaseSensitive(root, "values");
    if (!cJSON_IsObject(values)) {
        cJSON_DeleteItemFromObjectCaseSensitive(root, "values");
        values = cJSON_AddObjectToObject(root, "values");
    }
    cJSON_DeleteItemFromObjectCaseSensitive(values, setting.key.c_str());
    // `values` takes ownership of the new item, so deleting `root` below frees it too; the printed
    // text is a separate allocation with its own cJSON_free.
    cJSON_AddItemToObject(values, setting.key.c_str(), value_of(setting.value));
    char* printed = cJSON_Print(root);
    cJSON_Delete(root);
    // Written beside the real file and renamed over it only when complete, so a failed write
    // leaves the earlier settings intact.
    const fs::path temporary = file.string() + ".tmp";
    bool written = false;
    if (std::ofstream out{temporary, std::ios::binary | std::ios::trunc}; out) {
        out << printed;
        // Buffered output may fail only when it is flushed, so success is judged after that. The
        // stream closes at the end of this block, before the rename.
        written = static_cast<bool>(out.flush());
    }
    cJSON_free(printed);
    if (written) fs::rename(temporary, file, error);
    if (!written || error) {
        *problem = "--setting: cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace

bool factory_options_parse(const std::string& option, const std::function<std::string()>& value,
                           FactoryOptions* options, std::string* problem) {
    if (option == "--rtc") {
        *problem = parse_rtc(value(), options);
        return true;
    }
    if (option == "--setting") {
        *problem = parse_setting(value(), options);
        return true;
    }
    return false;
}

bool factory_options_write_settings(const FactoryOptions& options, const std::string& ext_dir, std::string* problem) {
    // Each setting reads the file again, so several for one app add up and the last value for a
    // key wins. Settings written before a failure stay.
    for (const FactorySetting& setting : options.settings) {
        if (!write_one(setting, ext_dir, problem)) return false;
    }
    return true;
}

void factory_options_set_rtc(const FactoryOptions& options) {
    // Without --rtc neither the marker nor the time is touched.
    if (!options.rtc_given) return;
    backup_domain_rtc_set_marker(kDexiHalRtcFirstBootMarker);
    backup_domain_rtc_set_ms(options.rtc_ms);
}
