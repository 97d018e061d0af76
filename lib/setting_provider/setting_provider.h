// Typed, versioned settings files. A program describes its settings record once, as a constant
// tree of setting descriptors that point into the record; a provider then loads the record from
// its JSON file (repairing whatever is missing or invalid member by member), saves it, or resets it
// to defaults. Older files are brought forward by migration steps; newer or broken ones are
// replaced by defaults.
//
// The file: {"version": <settings version>, "values": {...}}, where "values" holds the root
// setting (an unnamed struct, so its members are the keys of "values").
//
// A provider serves one file for one operation in one thread: allocate, call, free. Files are
// rewritten atomically, so a reset during a save leaves the old or the new file.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"

typedef struct Storage Storage;

// Larger files are treated as unreadable (and replaced by defaults) rather than loaded into the
// device heap.
constexpr size_t kSettingProviderFileSizeMax = 64 * 1024;

enum SettingProviderSettingType : uint8_t {
    SettingProviderSettingTypeBool = 0,
    SettingProviderSettingTypeInt = 1,
    SettingProviderSettingTypeFloat = 2,
    SettingProviderSettingTypeString = 3,
    SettingProviderSettingTypeCustom = 4,
    SettingProviderSettingTypeEnum = 5,
    SettingProviderSettingTypeUnion = 6,
    SettingProviderSettingTypeStruct = 7,
    SettingProviderSettingTypeRaw = 8,
    SettingProviderSettingTypesCount = 9,
};

typedef struct SettingProviderSetting SettingProviderSetting;

struct SettingProviderSetting {
    // JSON key in the parent object; null only for Struct and Union, whose members then go
    // straight into the parent object.
    const char* name;
    // The type's interface record below; required.
    const void* interface;
    // Free for validation callbacks (for example a {min, max} pair).
    const void* context;
    // Offset of the value inside the record the parent points to.
    size_t field_offset;
    SettingProviderSettingType type;
};

// In memory: one byte, 0 or 1. JSON: true / false.
typedef struct {
    bool default_value;
} SettingProviderBoolInterface;

// In memory: int32. JSON: a number.
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, int32_t value);
    int32_t default_value;
} SettingProviderIntInterface;

// In memory: a 32-bit float. JSON: a number.
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, float value);
    float default_value;
} SettingProviderFloatInterface;

// In memory: a zero-terminated char array of `max_size` bytes. JSON: a string.
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const char* value);
    const char* default_value;  // required
    size_t max_size;            // bytes, terminator included
} SettingProviderStringInterface;

// In memory: an unsigned index of `type_size` bytes into `string_map`. JSON: the map's text.
typedef struct {
    const char* const* string_map;  // no entry null
    size_t string_map_length;       // at least 1
    uint8_t type_size;              // 1 to 4
    const void* default_value;      // a value of `type_size` bytes; required
} SettingProviderEnumInterface;

// In memory: any fixed-size block. JSON: the string its serializer makes.
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value,
                               DexiString* out);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const char* text,
                                 void* value);
    const void* default_value;
    size_t default_value_size;
} SettingProviderCustomInterface;

// In memory: any fixed-size block. JSON: whatever its serializer builds in the object it gets.
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value,
                               cJSON* out);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const cJSON* item,
                                 void* value);
    const void* default_value;
    size_t default_value_size;
} SettingProviderRawInterface;

// In memory: a record; inner offsets are relative to its start. JSON: an object (or, unnamed, its
// members inline in the parent).
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    const SettingProviderSetting* inner_settings;
    size_t inner_settings_count;
} SettingProviderStructInterface;

// In memory: a record holding the tag (an Enum at the tag setting's offset) and the variant.
// JSON: one object with the tag and the variant's members (or, unnamed, inline in the parent).
typedef struct {
    const SettingProviderSetting* tag_setting;     // an Enum setting; required
    const SettingProviderSetting* inner_settings;  // one per tag value, indexed by the tag
} SettingProviderUnionInterface;

enum SettingLoadResult : uint8_t {
    SettingLoadResultOk = 0,        // the value came from the file
    SettingLoadResultFallback = 1,  // some inner values fell back to defaults; the JSON was repaired
    SettingLoadResultFailure = 2,   // the value could not be loaded; the caller resets it
};

// The actions of one type, in a table indexed by the type. `value` is the setting's own value.
typedef struct {
    bool (*validate)(const SettingProviderSetting* setting, const void* value);
    bool (*save)(cJSON* json_parent, const SettingProviderSetting* setting, const void* value);
    // May repair the JSON of inner members that fell back to their defaults.
    SettingLoadResult (*load)(cJSON* json_parent, const SettingProviderSetting* setting,
                              void* value);
    // `value` may be null to reset only the JSON.
    void (*reset)(cJSON* json_parent, const SettingProviderSetting* setting, void* value);
} SettingTypeActions;

typedef struct SettingProvider SettingProvider;

typedef struct {
    int target_version;
    // Works on the provider's tree: may load it with the old version's descriptors and save or
    // reset it with the new ones.
    bool (*migrate_callback)(SettingProvider* provider);
} SettingProviderMigration;

enum MigrationResult : uint8_t {
    MigrationResultOk = 0,       // migrated; the file must be rewritten
    MigrationResultSkipped = 1,  // already current
    MigrationResultFailure = 2,
};

struct SettingProvider {
    Storage* storage;       // held open for the provider's life
    DexiString* file_path;  // resolved path
    const SettingProviderMigration* migrations;
    size_t migrations_count;
    int settings_version;
    // The working tree: only during an operation, null between operations.
    cJSON* json_root;
    cJSON* json_version;
    cJSON* json_values;
};

#ifdef __cplusplus
extern "C" {
#endif

// `file_path` is usually app-relative ("/data/settings.json"): it is resolved for the calling
// thread's app, whose data folder is created if needed. `settings_version` at least 1.
SettingProvider* setting_provider_alloc(const char* file_path, int settings_version,
                                        const SettingProviderMigration* migrations,
                                        size_t migrations_count);
void setting_provider_free(SettingProvider* provider);

// Fills `value` from the file, falling back to defaults member by member and rewriting the file
// when anything was repaired or migrated. False only when that rewrite failed.
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* root_setting,
                           void* value);
// All or nothing: one invalid member fails the save and leaves the file untouched.
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* root_setting,
                           const void* value);
// Writes every default to the file and, unless `value` is null, to the record.
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* root_setting,
                            void* value);
bool setting_provider_validate(const SettingProviderSetting* root_setting, const void* value);

// Dispatch over the type table: `parent_value` is the record the setting's parent points to.
bool setting_provider_internal_validate(const SettingProviderSetting* setting,
                                        const void* parent_value);
bool setting_provider_internal_save(cJSON* json_parent, const SettingProviderSetting* setting,
                                    const void* parent_value);
SettingLoadResult setting_provider_internal_load(cJSON* json_parent,
                                                 const SettingProviderSetting* setting,
                                                 void* parent_value);
void setting_provider_internal_reset(cJSON* json_parent, const SettingProviderSetting* setting,
                                     void* parent_value);

#ifdef __cplusplus
}
#endif
