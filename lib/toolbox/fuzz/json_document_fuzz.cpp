// Feeds arbitrary bytes to the bounded JSON document reader and to the readers behind it: the
// setting types' load over a small settings tree, the timer's profile and snapshot documents, and
// JsonConfig's 32-bit rule. The heap figures are those of the device's 1 MiB heap, so every
// document the reader lets through must parse within them.
#include <cjson/cJSON.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "kuvo_timer/kuvo_timer_json.h"
#include "setting_provider/setting_provider.h"
#include "toolbox/json_document.h"

// ---- What the runtime would give (the heap and the crash: json_document_fuzz_support.cpp) --------

// Formats every line as the log would, so a bad argument for its format shows.
void dexi_log_print_format(DexiLogLevel, const char*, const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
}

namespace {

// ---- A settings tree with every type the readers decode ------------------------------------------

struct Inner {
    int32_t level;
    char name[16];
};

struct Record {
    uint8_t enabled;
    int32_t count;
    float gain;
    uint8_t mode;
    Inner inner;
    KuvoTimerConfig timer;
};

bool count_is_valid(const SettingProviderSetting*, int32_t value) { return value >= -5 && value <= 500; }

bool timer_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    cJSON* config = kuvo_timer_common_serialize_timer_config(static_cast<const KuvoTimerConfig*>(value));
    if (config == nullptr) return false;
    cJSON* child = config->child;
    while (child) {
        cJSON* next = child->next;
        cJSON_AddItemToObject(object, child->string, cJSON_DetachItemViaPointer(config, child));
        child = next;
    }
    cJSON_Delete(config);
    return true;
}

bool timer_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    return kuvo_timer_common_deserialize_timer_config(item, static_cast<KuvoTimerConfig*>(value));
}

const KuvoTimerConfig kTimerDefault{KuvoTimerModeInfinite, {}};
const char* const kModeNames[] = {"auto", "manual", "off"};
const uint8_t kModeDefault = 1;

const SettingProviderBoolInterface kEnabled{true};
const SettingProviderIntInterface kCount{count_is_valid, 7};
const SettingProviderFloatInterface kGain{nullptr, 1.5f};
const SettingProviderEnumInterface kMode{kModeNames, 3, 1, &kModeDefault};
const SettingProviderIntInterface kLevel{nullptr, 0};
const SettingProviderStringInterface kName{nullptr, "desk", sizeof(Inner::name)};
const SettingProviderRawInterface kTimer{nullptr, timer_serialize, timer_deserialize, &kTimerDefault,
                                         sizeof kTimerDefault};

const SettingProviderSetting kInnerMembers[] = {
    {"level", &kLevel, nullptr, offsetof(Inner, level), SettingProviderSettingTypeInt},
    {"name", &kName, nullptr, offsetof(Inner, name), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kInner{nullptr, kInnerMembers, 2};
const SettingProviderSetting kMembers[] = {
    {"enabled", &kEnabled, nullptr, offsetof(Record, enabled), SettingProviderSettingTypeBool},
    {"count", &kCount, nullptr, offsetof(Record, count), SettingProviderSettingTypeInt},
    {"gain", &kGain, nullptr, offsetof(Record, gain), SettingProviderSettingTypeFloat},
    {"mode", &kMode, nullptr, offsetof(Record, mode), SettingProviderSettingTypeEnum},
    {"inner", &kInner, nullptr, offsetof(Record, inner), SettingProviderSettingTypeStruct},
    {"timer", &kTimer, nullptr, offsetof(Record, timer), SettingProviderSettingTypeRaw},
};
const SettingProviderStructInterface kRootInterface{nullptr, kMembers, 6};
const SettingProviderSetting kRoot{nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStruct};

void load_settings(cJSON* root) {
    cJSON* values = cJSON_GetObjectItemCaseSensitive(root, "values");
    if (!cJSON_IsObject(values)) return;
    Record record{};
    if (setting_provider_internal_load(values, &kRoot, &record) == SettingLoadResultFailure) {
        setting_provider_internal_reset(values, &kRoot, &record);
    }
    // What was loaded or repaired is a record that saves.
    if (!setting_provider_internal_validate(&kRoot, &record)) abort();
    char* printed = cJSON_Print(root);
    free(printed);
}

// Every document of the timer is read with the same bounded reader.
void read_timer_documents(const char* text, size_t size) {
    KuvoTimerProfile profile{};
    if (kuvo_timer_profile_deserialize(&profile, text, size)) {
        (void)kuvo_timer_profile_is_valid(&profile);
        if (strnlen(profile.metadata.title, sizeof profile.metadata.title) >= sizeof profile.metadata.title) abort();
        free(kuvo_timer_profile_serialize(&profile));
    }
    KuvoTimerSnapshot snapshot{};
    if (kuvo_timer_snapshot_deserialize(&snapshot, text, size)) {
        (void)kuvo_timer_snapshot_is_valid(&snapshot);
        free(kuvo_timer_snapshot_serialize(&snapshot));
    }
}

// The depth and node limits are what keep recursion and allocation bounded: a tree that passed
// must stay within them.
size_t depth_of(const cJSON* item) {
    size_t deepest = 0;
    for (const cJSON* child = item->child; child; child = child->next) {
        const size_t depth = depth_of(child);
        if (depth > deepest) deepest = depth;
    }
    return (cJSON_IsArray(item) || cJSON_IsObject(item)) ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    JsonDocumentError error = JsonDocumentErrorNone;
    cJSON* root = json_document_parse(text, size, &error);
    if ((root == nullptr) == (error == JsonDocumentErrorNone)) abort();
    (void)json_document_error_text(error);
    if (root) {
        if (depth_of(root) > kJsonDocumentDepthMax) abort();
        json_document_drop_duplicate_keys(root);
        for (const cJSON* item = root->child; item; item = item->next) {
            int32_t number = 0;
            (void)json_document_number_to_int32(item, &number);
        }
        load_settings(root);
        cJSON_Delete(root);
    }
    read_timer_documents(text, size);
    return 0;
}
