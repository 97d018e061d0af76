// The two profile slots: their settings files with built-in defaults, the rule by which an
// incoming profile is accepted or refused, and the timer application's presets.
//
// Files live in the timer service's data folder ("/data" of the thread that loads or saves them).
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "kuvo_timer/kuvo_timer_i.h"
#include "kuvo_timer/kuvo_timer_json.h"
#include "setting_provider/setting_provider.h"
#include "toolbox/json_document.h"
#include "toolbox/strint.h"

namespace {

// Keeps each profile slot in memory and in a JSON file, and decides which changes from outside may
// replace it. Loading and saving walk the same tree of setting descriptors, which ties each key to
// an offset within KuvoTimerSettings; a loaded slot that lacks something essential is replaced by
// its built-in default and written back. Profiles from elsewhere must be valid and newer than the
// slot, while presets set on the device take effect directly and stamp the slot with the current
// time. Both ways end in a save followed by a scheduled publication, so the timestamp decides
// which side holds the newer profile.
constexpr const char* kSlotPaths[] = {"/data/settings_kuvo.json", "/data/settings_custom.json"};
constexpr int kSettingsVersion = 1;

// Evaluated at compile time, hence the copying character by character. The zeroed struct supplies
// the terminators, and a text that overruns its array fails to compile. The timestamp stays 0, so
// a valid profile with any later time replaces a default.
constexpr KuvoTimerSettings make_default(const char* theme, bool show_work_only,
                                         KuvoTimerConfig config, const char* title,
                                         const char* card_id) {
    KuvoTimerSettings settings{};
    for (size_t i = 0; theme[i] != '\0'; ++i) settings.profile.app_config.theme_name[i] = theme[i];
    settings.profile.app_config.is_smart_home_enabled = true;
    settings.profile.app_config.is_show_work_only_enabled = show_work_only;
    settings.profile.timer_config = config;
    settings.profile.metadata.sort_order = -1;
    for (size_t i = 0; title[i] != '\0'; ++i) settings.profile.metadata.title[i] = title[i];
    for (size_t i = 0; card_id[i] != '\0'; ++i) settings.profile.metadata.card_id[i] = card_id[i];
    return settings;
}

// 20 minutes of work and 5 of rest. Three cycles make 70 minutes, because no rest follows the last
// work interval, and without autostart each interval after the first waits for a start.
constexpr KuvoTimerConfig kKuvoDefaultConfig{
    .mode = KuvoTimerModeInterval,
    .interval = {.work_time_ms = 1200000, .rest_time_ms = 300000, .cycles_count = 3,
                 .is_autostart_enabled = false}};
constexpr KuvoTimerConfig kCustomDefaultConfig{.mode = KuvoTimerModeInfinite, .simple = {0}};

// Indexed by profile id, like kSlotPaths, so both must list the slots in the same order.
constexpr KuvoTimerSettings kDefaults[KuvoTimerProfileIdMax] = {
    make_default("kuvo", false, kKuvoDefaultConfig, "kuvo", "00000000-0000-0000-0000-000000000000"),
    make_default("keep_out", true, kCustomDefaultConfig, "custom",
                 "00000000-0000-0000-0000-000000000001"),
};

unsigned long long as_printable(time_t timestamp_ms) {
    return static_cast<unsigned long long>(timestamp_ms);
}

// ---- File descriptors --------------------------------------------------------------------------

// A theme in the file is either unset or a name that is safe as a folder name.
bool theme_is_valid(const SettingProviderSetting*, const char* value) {
    // The name rule demands at least one character, so an unset theme has to be let through
    // separately. slot_is_usable deals with it after loading.
    return value[0] == '\0' || kuvo_timer_common_is_valid_theme_name(value);
}

// The timer configuration is kept as the compact JSON text of its document form; "{}" is unset.
bool timer_config_serialize(const SettingProviderSetting*, const void* value, DexiString* out) {
    const auto* config = static_cast<const KuvoTimerConfig*>(value);
    // Such a mode has no document form, so it must be caught before the serializer is called.
    if (config->mode >= KuvoTimerModeMax) {
        dexi_string_set_str(out, "{}");
        return true;
    }
    cJSON* object = kuvo_timer_common_serialize_timer_config(config);
    // The printed text is an allocation of its own: it outlives the tree and has to be freed
    // separately.
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    dexi_string_set_str(out, text);
    free(text);
    return true;
}

bool timer_config_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    cJSON* object = json_document_parse_object(text, strlen(text), nullptr);
    const bool ok = kuvo_timer_common_deserialize_timer_config(object, static_cast<KuvoTimerConfig*>(value));
    // The tree is released whether or not the configuration could be read from it.
    cJSON_Delete(object);
    return ok;
}

bool timestamp_serialize(const SettingProviderSetting*, const void* value, DexiString* out) {
    // The cast to 64 bits makes the argument match PRId64 whatever the width of time_t.
    dexi_string_printf(out, "%" PRId64, static_cast<int64_t>(*static_cast<const time_t*>(value)));
    return true;
}

bool timestamp_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    int64_t timestamp = 0;
    char* end = nullptr;
    // The whole text must be a number: "123abc" stops at the "a" and is refused. The target is
    // written only after this test, so a bad text leaves it unchanged.
    if (strint_to_int64(text, &end, &timestamp, 10) != StrintParseNoError || *end != '\0') return false;
    *static_cast<time_t*>(value) = timestamp;
    return true;
}

// Max is not a mode that can run, so a configuration left at this value is recognised by
// slot_is_usable and not mistaken for a real one.
const KuvoTimerConfig kUnsetConfig{.mode = KuvoTimerModeMax, .simple = {0}};
const time_t kTimestampDefault = 0;

const SettingProviderStringInterface kThemeName{theme_is_valid, "", kKuvoThemeNameSize};
const SettingProviderBoolInterface kSmartHome{true};
const SettingProviderBoolInterface kShowWorkOnly{false};
// These keys belong to the settings file and differ from those of the documents sent over the
// network, such as "theme". Renaming one would cut off the values in files already written.
const SettingProviderSetting kAppConfigMembers[] = {
    {"theme_name", &kThemeName, nullptr, offsetof(KuvoAppConfig, theme_name), SettingProviderSettingTypeString},
    {"is_smart_home_enabled", &kSmartHome, nullptr, offsetof(KuvoAppConfig, is_smart_home_enabled),
     SettingProviderSettingTypeBool},
    {"is_show_work_only_enabled", &kShowWorkOnly, nullptr,
     offsetof(KuvoAppConfig, is_show_work_only_enabled), SettingProviderSettingTypeBool},
};
// The member count is written by hand here and in the structs below, so it has to change along
// with the array.
const SettingProviderStructInterface kAppConfig{nullptr, kAppConfigMembers, 3};

const SettingProviderIntInterface kSortOrder{nullptr, 0};
const SettingProviderStringInterface kTitle{nullptr, "", kKuvoTimerTitleSize};
const SettingProviderStringInterface kCardId{nullptr, "", kKuvoTimerCardIdSize};
// The card id is stored under the key "id", unlike the field it fills.
const SettingProviderSetting kMetadataMembers[] = {
    {"sort_order", &kSortOrder, nullptr, offsetof(KuvoTimerMetadata, sort_order), SettingProviderSettingTypeInt},
    {"title", &kTitle, nullptr, offsetof(KuvoTimerMetadata, title), SettingProviderSettingTypeString},
    {"id", &kCardId, nullptr, offsetof(KuvoTimerMetadata, card_id), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kMetadata{nullptr, kMetadataMembers, 3};

const SettingProviderCustomInterface kTimerConfig{nullptr, timer_config_serialize, timer_config_deserialize,
                                                  &kUnsetConfig, sizeof(KuvoTimerConfig)};
const SettingProviderCustomInterface kTimestamp{nullptr, timestamp_serialize, timestamp_deserialize,
                                                &kTimestampDefault, sizeof(time_t)};

// Two members are custom: the timer configuration, kept as JSON text, and the timestamp, kept as
// decimal text.
const SettingProviderSetting kProfileMembers[] = {
    {"app_config", &kAppConfig, nullptr, offsetof(KuvoTimerProfile, app_config), SettingProviderSettingTypeStruct},
    {"timer_config", &kTimerConfig, nullptr, offsetof(KuvoTimerProfile, timer_config),
     SettingProviderSettingTypeCustom},
    {"metadata", &kMetadata, nullptr, offsetof(KuvoTimerProfile, metadata), SettingProviderSettingTypeStruct},
    {"timestamp_ms", &kTimestamp, nullptr, offsetof(KuvoTimerProfile, timestamp_ms),
     SettingProviderSettingTypeCustom},
};
const SettingProviderStructInterface kProfile{nullptr, kProfileMembers, 4};

const SettingProviderBoolInterface kDemoMode{false};
// Demo mode sits beside the profile, not inside it, so a profile accepted from outside leaves it
// as it was.
const SettingProviderSetting kSettingsMembers[] = {
    {"profile", &kProfile, nullptr, offsetof(KuvoTimerSettings, profile), SettingProviderSettingTypeStruct},
    {"is_demo_mode_enabled", &kDemoMode, nullptr, offsetof(KuvoTimerSettings, is_demo_mode_enabled),
     SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kSettings{nullptr, kSettingsMembers, 2};
// The root has no key and offset 0: it describes the whole KuvoTimerSettings that is passed to
// load and save.
const SettingProviderSetting kuvo_timer_v1_settings_root{nullptr, &kSettings, nullptr, 0,
                                                         SettingProviderSettingTypeStruct};

// Tests the three things a slot cannot do without: a real mode, a theme and a card id. The title
// may be empty.
bool slot_is_usable(const KuvoTimerSettings* settings) {
    return settings->profile.timer_config.mode < KuvoTimerModeMax &&
           settings->profile.app_config.theme_name[0] != '\0' &&
           settings->profile.metadata.card_id[0] != '\0';
}

}  // namespace

const KuvoTimerSettings* kuvo_timer_settings_default(KuvoTimerProfileId profile_id) {
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    // Points into constant data that lasts as long as the program, so the caller must not free it.
    return &kDefaults[profile_id];
}

void kuvo_timer_settings_load(KuvoTimerSettings* settings, KuvoTimerProfileId profile_id) {
    dexi_check(settings != nullptr && profile_id < KuvoTimerProfileIdMax);
    SettingProvider* provider = setting_provider_alloc(kSlotPaths[profile_id], kSettingsVersion, nullptr, 0);
    // No result is taken from this call. The content of the settings decides afterwards, which
    // covers a missing file and an incomplete one in the same way.
    setting_provider_load(provider, &kuvo_timer_v1_settings_root, settings);
    setting_provider_free(provider);
    if (slot_is_usable(settings)) return;
    *settings = kDefaults[profile_id];
    // Writes the defaults back so that the next load finds a complete file. If this fails, the
    // defaults in memory still serve.
    kuvo_timer_settings_save(settings, profile_id);
}

// A failure is logged and returned but changes nothing in memory, so the slot may then be newer
// than its file.
bool kuvo_timer_settings_save(const KuvoTimerSettings* settings, KuvoTimerProfileId profile_id) {
    dexi_check(settings != nullptr && profile_id < KuvoTimerProfileIdMax);
    SettingProvider* provider = setting_provider_alloc(kSlotPaths[profile_id], kSettingsVersion, nullptr, 0);
    const bool saved = setting_provider_save(provider, &kuvo_timer_v1_settings_root, settings);
    setting_provider_free(provider);
    if (!saved) {
        DEXI_LOG_E(kKuvoTimerTag, "Failed to save profile \"%s\"", kuvo_timer_get_profile_name(profile_id));
    }
    return saved;
}

// Runs an incoming profile through its checks in order: validity first, then age against the slot.
// With the slot at 1000, a profile stamped 900 is outdated, 1000 is the device's own and 1001 is
// accepted.
KuvoTimerSetProfileResult kuvo_timer_accept_profile(KuvoTimer* instance,
                                                    KuvoTimerProfileId profile_id,
                                                    const KuvoTimerProfile* incoming) {
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    KuvoTimerSettings& slot = instance->settings[profile_id];
    // Works on a copy, because the theme may be filled in below while the caller's profile is
    // const.
    KuvoTimerProfile profile = *incoming;
    // A profile that names no theme shows the slot's own, and stays usable after a restart.
    if (profile.app_config.theme_name[0] == '\0') {
        // Done before the validity test, which would otherwise refuse a profile merely for having
        // no theme.
        memcpy(profile.app_config.theme_name, kDefaults[profile_id].profile.app_config.theme_name,
               sizeof(profile.app_config.theme_name));
    }
    const time_t timestamp = profile.timestamp_ms;
    KuvoTimerSetProfileResult result;
    if (!kuvo_timer_profile_is_valid(&profile)) {
        DEXI_LOG_E(kKuvoTimerTag, "Ignoring invalid profile with timestamp %llu", as_printable(timestamp));
        result = KuvoTimerSetProfileResultRejectedInvalid;
    } else if (timestamp < slot.profile.timestamp_ms) {
        DEXI_LOG_D(kKuvoTimerTag, "Ignoring stale profile with timestamp %llu", as_printable(timestamp));
        result = KuvoTimerSetProfileResultRejectedOutdated;
    } else if (timestamp == slot.profile.timestamp_ms) {
        DEXI_LOG_D(kKuvoTimerTag, "Ignoring own profile with timestamp %llu", as_printable(timestamp));
        result = KuvoTimerSetProfileResultRejectedOwn;
    } else {
        slot.profile = profile;
        const time_t now = kuvo_timer_now_ms();
        if (now < timestamp) {
            DEXI_LOG_W(kKuvoTimerTag, "Profile from the future with timestamp %llu", as_printable(timestamp));
            // A time ahead of the clock would make the slot refuse later profiles until the clock
            // caught up. If now is 5000 and the profile says 9000, 5000 is stored, and one stamped
            // 6000 can still replace it.
            slot.profile.timestamp_ms = now;
        }
        result = KuvoTimerSetProfileResultAccepted;
    }
    // Saved only on acceptance and after the timestamp has been corrected, so the file holds the
    // same time as the slot.
    if (result == KuvoTimerSetProfileResultAccepted) kuvo_timer_settings_save(&slot, profile_id);
    // A stale profile is answered with the device's newer one.
    if (result == KuvoTimerSetProfileResultAccepted || result == KuvoTimerSetProfileResultRejectedOutdated) {
        // A profile with an equal timestamp gets no answer: it is taken for the device's own
        // coming back, and publishing again could go on without end.
        kuvo_timer_schedule_publish_profile(instance, profile_id);
    }
    return result;
}

// ---- Handlers ----------------------------------------------------------------------------------

void kuvo_timer_handle_get_profile(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    // The caller receives a copy through its pointer, so later changes to the slot do not reach
    // it.
    const KuvoTimerProfileId profile_id = data->get_profile.profile_id;
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    *data->get_profile.profile = instance->settings[profile_id].profile;
}

void kuvo_timer_handle_set_profile(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    const KuvoTimerSetProfileResult result =
        kuvo_timer_accept_profile(instance, data->set_profile.profile_id, &data->set_profile.profile);
    // The result is optional: a sender that does not want it passes null.
    if (data->set_profile.result != nullptr) *data->set_profile.result = result;
}

// Hands out only the part of the slot that the timer application edits; metadata and timestamp are
// left out.
void kuvo_timer_handle_get_preset(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    const KuvoTimerProfileId profile_id = data->get_preset.profile_id;
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    const KuvoTimerSettings& slot = instance->settings[profile_id];
    KuvoTimerPreset* preset = data->get_preset.preset;
    preset->app_config = slot.profile.app_config;
    preset->timer_config = slot.profile.timer_config;
    preset->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

// Replaces settings and demo mode but keeps the slot's title, card id and sort order, which a
// preset does not carry.
void kuvo_timer_handle_set_preset(KuvoTimer* instance, KuvoTimerApiMessageData* data) {
    const KuvoTimerProfileId profile_id = data->set_preset.profile_id;
    dexi_check(profile_id < KuvoTimerProfileIdMax);
    KuvoTimerSettings& slot = instance->settings[profile_id];
    const KuvoTimerPreset& preset = data->set_preset.preset;
    slot.is_demo_mode_enabled = preset.is_demo_mode_enabled;
    slot.profile.app_config = preset.app_config;
    slot.profile.timer_config = preset.timer_config;
    // Stamped before saving and publishing, so that both carry the new time and a profile sent
    // from elsewhere before this change is refused as outdated.
    slot.profile.timestamp_ms = kuvo_timer_now_ms();
    kuvo_timer_settings_save(&slot, profile_id);
    kuvo_timer_schedule_publish_profile(instance, profile_id);
}
