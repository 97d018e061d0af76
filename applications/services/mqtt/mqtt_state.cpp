// The MQTT service's two files through the setting provider: the broker settings
// ("/data/settings.json": "profile", "custom_url") and the saved account state ("/data/state.json":
// "client_id", "session_id", "user_id", "email", "token"). The state file is on the sealing
// library's list, so the provider writes it sealed (and still reads a plain one); the token never
// leaves this file but as the connection's password over TLS.
#include <openssl/rand.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "mqtt/mqtt_i.h"
#include "setting_provider/setting_provider.h"

namespace {

// Maps two plain structs to two JSON files through constant tables. An entry ties a key to a
// field's offset and to the rules for its type, and a root wraps the table for the provider. The
// load and save templates open a provider for one pass and free it, so nothing is cached here and
// the caller's struct is the working copy.
constexpr const char* kSettingsPath = "/data/settings.json";
constexpr const char* kStatePath = "/data/state.json";
constexpr int kSettingsVersion = 1;
constexpr int kStateVersion = 1;

bool url_is_valid(const SettingProviderSetting*, const char* value) { return mqtt_custom_url_is_valid(value); }

// The provider is given MqttProfileIdMax as the length, not the array's own size, so a new profile
// id needs a name here as well.
const char* const kProfileNames[] = {"development", "production", "local", "custom"};
constexpr uint8_t kProfileDefault = MqttProfileIdDevelopment;
const SettingProviderEnumInterface kProfile{kProfileNames, MqttProfileIdMax, 1, &kProfileDefault};
const SettingProviderStringInterface kCustomUrl{url_is_valid, "", kMqttCustomUrlSize};

// The provider gets an offset and a type tag, not the field itself, so the compiler can't notice
// when a field's type or size no longer fits its entry. The count in kSettingsInterface has to
// follow this table too.
const SettingProviderSetting kSettingsMembers[] = {
    {"profile", &kProfile, nullptr, offsetof(MqttSettings, profile), SettingProviderSettingTypeEnum},
    {"custom_url", &kCustomUrl, nullptr, offsetof(MqttSettings, custom_url), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kSettingsInterface{nullptr, kSettingsMembers, 2};
const SettingProviderSetting kSettingsRoot{nullptr, &kSettingsInterface, nullptr, 0, SettingProviderSettingTypeStruct};

const SettingProviderStringInterface kAccountField{nullptr, "", kMqttAccountFieldSize};
const SettingProviderStringInterface kToken{nullptr, "", kMqttTokenSize};

const SettingProviderSetting kStateMembers[] = {
    {"client_id", &kAccountField, nullptr, offsetof(MqttSavedState, client_id), SettingProviderSettingTypeString},
    {"session_id", &kAccountField, nullptr, offsetof(MqttSavedState, session_id), SettingProviderSettingTypeString},
    {"user_id", &kAccountField, nullptr, offsetof(MqttSavedState, user_id), SettingProviderSettingTypeString},
    {"email", &kAccountField, nullptr, offsetof(MqttSavedState, email), SettingProviderSettingTypeString},
    {"token", &kToken, nullptr, offsetof(MqttSavedState, token), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kStateInterface{nullptr, kStateMembers, 5};
const SettingProviderSetting kStateRoot{nullptr, &kStateInterface, nullptr, 0, SettingProviderSettingTypeStruct};

// Nothing ties Value to root, so the caller must pass the root whose offsets were taken from that
// same struct.
template <typename Value>
bool save(const char* path, int version, const SettingProviderSetting* root, const Value* value) {
    SettingProvider* provider = setting_provider_alloc(path, version, nullptr, 0);
    const bool saved = setting_provider_save(provider, root, value);
    setting_provider_free(provider);
    return saved;
}

template <typename Value>
void load(const char* path, int version, const SettingProviderSetting* root, Value* value) {
    SettingProvider* provider = setting_provider_alloc(path, version, nullptr, 0);
    setting_provider_load(provider, root, value);
    setting_provider_free(provider);
}

}  // namespace

bool mqtt_custom_url_is_valid(const char* url) {
    return url[0] == '\0' || std::strncmp(url, "mqtts://", 8) == 0 || std::strncmp(url, "mqtt://", 7) == 0;
}

void mqtt_settings_load(MqttSettings* settings) {
    *settings = MqttSettings{};
    load(kSettingsPath, kSettingsVersion, &kSettingsRoot, settings);
}

bool mqtt_settings_save(const MqttSettings* settings) {
    return save(kSettingsPath, kSettingsVersion, &kSettingsRoot, settings);
}

// A state fresh from mqtt_saved_state_reset fails here, since it has a client_id and four empty
// fields.
bool mqtt_saved_state_is_valid(const MqttSavedState* state) {
    return state->client_id[0] != '\0' && state->session_id[0] != '\0' && state->user_id[0] != '\0' &&
           state->email[0] != '\0' && state->token[0] != '\0';
}

void mqtt_saved_state_load(MqttSavedState* state) {
    *state = MqttSavedState{};
    load(kStatePath, kStateVersion, &kStateRoot, state);
}

bool mqtt_saved_state_save(const MqttSavedState* state) { return save(kStatePath, kStateVersion, &kStateRoot, state); }

void mqtt_saved_state_reset(MqttSavedState* state) {
    *state = MqttSavedState{};
    uint32_t words[2] = {};
    // RAND_bytes reports success as 1. The words start as zeros, so an unnoticed failure would
    // give every device the same id.
    dexi_check(RAND_bytes(reinterpret_cast<unsigned char*>(words), sizeof words) == 1);
    // Zero padding keeps the id at 24 characters: words 0x1f and 0xabcdef01 give
    // "kuvobar-0000001fabcdef01".
    snprintf(state->client_id, sizeof state->client_id, "kuvobar-%08" PRIx32 "%08" PRIx32, words[0], words[1]);
    mqtt_saved_state_save(state);
}
