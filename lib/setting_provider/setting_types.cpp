// The per-type actions of the setting provider (validate, save, load, reset) and the dispatch over
// them. Load reads the member named like the setting from its parent object; a member that is
// missing, of the wrong JSON type or invalid is a Failure, which the enclosing struct (or the
// provider, for the root) answers by resetting just that member. Save is all or nothing.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "setting_provider/setting_provider.h"
#include "toolbox/json_document.h"

// Converts between a settings record in memory and its cJSON tree by walking a tree of
// descriptors. The setting_provider_internal_* functions check a descriptor, add its field_offset
// to the parent record and jump through kSettingTypeActions; struct and union actions call the
// same functions for their members, so the walk recurses. Struct and union saves build a detached
// object and attach it only after the members succeeded, whereas a load repairs the tree as it
// goes and returns Fallback so that the caller knows the JSON changed. No state is kept here
// between calls.
static_assert(std::endian::native == std::endian::little,
              "enum values of 1 to 4 bytes are read as little-endian words");

namespace {

constexpr char kTag[] = "SettingProvider";
constexpr char kAnonymous[] = "<anonymous>";

// The cast is unchecked: setting->type alone tells which record `interface` points to, so a
// descriptor whose type and interface disagree would be read as the wrong structure.
template <typename Interface>
const Interface* interface_of(const SettingProviderSetting* setting) {
    return static_cast<const Interface*>(setting->interface);
}

// For log lines of structs and unions, the two types that may be unnamed; the other actions use
// setting->name directly because actions_of has already refused null there.
const char* name_of(const SettingProviderSetting* setting) {
    return setting->name ? setting->name : kAnonymous;
}

// Null stays null whatever the offset, so a reset of the JSON alone can pass a null record down
// through nested structs and each leaf still sees null.
void* at_offset(void* record, size_t offset) {
    return record ? static_cast<uint8_t*>(record) + offset : nullptr;
}

// Unlike the mutable overload this one has no null case: validate and save check the record before
// they get here.
const void* at_offset(const void* record, size_t offset) {
    return static_cast<const uint8_t*>(record) + offset;
}

// Keys match by exact case, so "Volume" does not satisfy a setting named "volume". A missing key
// gives null, which the cJSON_Is* tests in the loaders treat as a wrong type.
cJSON* member_of(cJSON* parent, const char* name) {
    return cJSON_GetObjectItemCaseSensitive(parent, name);
}

// Allocated with cJSON_malloc because cJSON will later free the key with its own deallocator,
// which may have been replaced by hooks.
char* json_key_copy(const char* name) {
    const size_t size = strlen(name) + 1;
    char* key = static_cast<char*>(cJSON_malloc(size));
    memcpy(key, name, size);
    return key;
}

// Puts `item` under `name`, replacing a member of that name where it stands so that a repaired
// file keeps its order.
void put_member(cJSON* parent, const char* name, cJSON* item) {
    // Ownership of `item` passes to the parent here, so callers must not delete it afterwards. The
    // check also covers a cJSON_Create* call that returned null for lack of memory.
    dexi_check(item);
    cJSON* existing = member_of(parent, name);
    if (!existing) {
        // cJSON_AddItemToObject makes its own copy of the name and appends the item at the end of
        // the object.
        dexi_check(cJSON_AddItemToObject(parent, name, item));
        return;
    }
    // cJSON_ReplaceItemViaPointer swaps the nodes without touching names, so the item needs its
    // key before the swap. The copy is made before the old key is freed because `name` might point
    // to it.
    char* key = json_key_copy(name);
    if (item->string && !(item->type & cJSON_StringIsConst)) cJSON_free(item->string);
    item->string = key;
    // The new key is on the heap. With the const flag left set, cJSON would not free it when the
    // item is deleted.
    item->type &= ~cJSON_StringIsConst;
    // Takes over the links of the existing item, then deletes that item with its whole subtree;
    // pointers into the old value are invalid from here on.
    dexi_check(cJSON_ReplaceItemViaPointer(parent, existing, item));
}

// A named struct or union owns an object under its name; an unnamed one lives in its parent.
void place_object(cJSON* parent, const SettingProviderSetting* setting, cJSON* object) {
    if (setting->name) {
        put_member(parent, setting->name, object);
        return;
    }
    // Detaching the first child moves object->child to the next one, so the loop ends when the
    // object is empty and the members reach the parent in their original order.
    while (object->child) {
        cJSON* child = cJSON_DetachItemViaPointer(object, object->child);
        // A separate copy of the key is passed on because put_member frees the child's own key
        // string while it attaches the child.
        char* key = json_key_copy(child->string);
        put_member(parent, key, child);
        cJSON_free(key);
    }
    // Only the emptied shell is left to delete; its former members now belong to the parent.
    cJSON_Delete(object);
}

// Covers a missing member as well as one of the wrong JSON type. Returning the result lets a
// loader log and leave in one statement.
SettingLoadResult load_failed(const SettingProviderSetting* setting, const char* type_name) {
    DEXI_LOG_W(kTag, "Failed to load \"%s\" as %s.", name_of(setting), type_name);
    return SettingLoadResultFailure;
}

// ---- Bool --------------------------------------------------------------------------------------

bool bool_validate(const SettingProviderSetting*, const void*) { return true; }

// The value is read as a byte rather than as a bool, and any nonzero byte is saved as true: a
// stray 2 in the record becomes true in the file. That is why validation has nothing to refuse.
bool bool_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    put_member(parent, setting->name, cJSON_CreateBool(*static_cast<const uint8_t*>(value) != 0));
    return true;
}

// Only JSON true and false are accepted. The number 1 or the string "true" is a Failure, and the
// record keeps its byte until the caller resets it.
SettingLoadResult bool_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = member_of(parent, setting->name);
    if (!cJSON_IsBool(item)) return load_failed(setting, "bool");
    *static_cast<uint8_t*>(value) = cJSON_IsTrue(item) ? 1 : 0;
    return SettingLoadResultOk;
}

// The JSON is always written, the record only when there is one; the other reset actions follow
// the same pattern.
void bool_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const bool default_value = interface_of<SettingProviderBoolInterface>(setting)->default_value;
    DEXI_LOG_T(kTag, "Loading default for \"%s\" bool: \"%s\"...", setting->name,
               default_value ? "true" : "false");
    put_member(parent, setting->name, cJSON_CreateBool(default_value));
    if (value) *static_cast<uint8_t*>(value) = default_value ? 1 : 0;
}

// ---- Int and Float -----------------------------------------------------------------------------

// The two number types differ only in their value type, their interface, how a JSON number becomes
// one and how it reads in the log.
struct IntKind {
    using Value = int32_t;
    using Interface = SettingProviderIntInterface;
    static constexpr char kName[] = "int";
    // A number beyond 32 bits would be clamped to a different value: it is as invalid as a
    // rejected one (the same rule as JsonConfig's).
    static bool from_json(const cJSON* item, int32_t* out) {
        *out = item->valueint;
        // The assignment above has already stored cJSON's clamped integer, so `out` holds
        // something even if the conversion refuses: for 3000000000 that is 2147483647.
        return json_document_number_to_int32(item, out);
    }
    static void print(int32_t value, char* text, size_t size) {
        snprintf(text, size, "%d", static_cast<int>(value));
    }
};

struct FloatKind {
    using Value = float;
    using Interface = SettingProviderFloatInterface;
    static constexpr char kName[] = "float";
    // Narrowing from double to float refuses nothing here, so limits on the value come from the
    // setting's callback alone. A 0.1 in the file becomes the nearest float.
    static bool from_json(const cJSON* item, float* out) {
        *out = static_cast<float>(item->valuedouble);
        return true;
    }
    static void print(float value, char* text, size_t size) {
        snprintf(text, size, "%.2f", static_cast<double>(value));
    }
};

// Room for any int32 and for "%.2f" of any float.
constexpr size_t kNumberTextSize = 64;

// Formats a number into its own buffer for a log argument. As a temporary it lives until the end
// of the full expression, so `.text` stays valid during the log call but must not be kept.
template <typename Kind>
struct NumberText {
    explicit NumberText(typename Kind::Value value) { Kind::print(value, text, sizeof text); }
    // The longest "%.2f" of a finite float has a sign, 39 digits, a point, two decimals and the
    // terminator: 44 bytes of the 64.
    char text[kNumberTextSize];
};

// The callback is optional, and without one every number passes. It receives the setting so that
// one function can serve several settings through their `context`.
template <typename Kind>
bool number_is_valid(const SettingProviderSetting* setting, typename Kind::Value number) {
    const auto* interface = interface_of<typename Kind::Interface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, number);
}

template <typename Kind>
bool number_validate(const SettingProviderSetting* setting, const void* value) {
    return number_is_valid<Kind>(setting, *static_cast<const typename Kind::Value*>(value));
}

// Checks before it touches the JSON, so a refused number leaves the parent object as it was. Both
// int32 and float convert to cJSON's double without loss.
template <typename Kind>
bool number_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto number = *static_cast<const typename Kind::Value*>(value);
    if (!number_is_valid<Kind>(setting, number)) {
        DEXI_LOG_W(kTag, "Invalid \"%s\" %s save attempt with value: \"%s\".", setting->name,
                   Kind::kName, NumberText<Kind>(number).text);
        return false;
    }
    put_member(parent, setting->name, cJSON_CreateNumber(number));
    return true;
}

template <typename Kind>
SettingLoadResult number_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = member_of(parent, setting->name);
    if (!cJSON_IsNumber(item)) return load_failed(setting, Kind::kName);
    // The number is held in a local until it is accepted, so a refused one never reaches the
    // record.
    typename Kind::Value number{};
    if (!Kind::from_json(item, &number) || !number_is_valid<Kind>(setting, number)) {
        DEXI_LOG_W(kTag, "Invalid \"%s\" %s value: \"%s\".", setting->name, Kind::kName,
                   NumberText<Kind>(number).text);
        return SettingLoadResultFailure;
    }
    *static_cast<typename Kind::Value*>(value) = number;
    return SettingLoadResultOk;
}

template <typename Kind>
void number_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto default_value = interface_of<typename Kind::Interface>(setting)->default_value;
    // A default goes through the same callback as a loaded value. A default outside the permitted
    // range is a mistake in the descriptor, so it is checked instead of being reported as a
    // Failure.
    dexi_check(number_is_valid<Kind>(setting, default_value));
    DEXI_LOG_T(kTag, "Loading default for \"%s\" %s: \"%s\"...", setting->name, Kind::kName,
               NumberText<Kind>(default_value).text);
    put_member(parent, setting->name, cJSON_CreateNumber(default_value));
    if (value) *static_cast<typename Kind::Value*>(value) = default_value;
}

// ---- String ------------------------------------------------------------------------------------

const SettingProviderStringInterface* string_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    dexi_check(interface->default_value);
    // A size of zero would leave no room even for the terminator of an empty text.
    dexi_check(interface->max_size > 0);
    return interface;
}

// The text is bounded by `max_size` even when a record's array lacks its terminator.
bool string_is_valid(const SettingProviderSetting* setting, const char* text) {
    const auto* interface = string_interface(setting);
    // The terminator must fit too: with max_size 8, seven characters pass and eight are refused.
    // This limit is what lets string_load and string_reset use strcpy, and it comes before the
    // callback so that the callback only sees terminated text.
    if (strnlen(text, interface->max_size) >= interface->max_size) return false;
    return !interface->is_valid_callback || interface->is_valid_callback(setting, text);
}

// Serves as the "%.*s" precision, which stops the log from reading past the array when the refused
// text has no terminator.
int string_print_width(const SettingProviderSetting* setting) {
    return static_cast<int>(string_interface(setting)->max_size);
}

bool string_validate(const SettingProviderSetting* setting, const void* value) {
    return string_is_valid(setting, static_cast<const char*>(value));
}

bool string_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const char* text = static_cast<const char*>(value);
    if (!string_is_valid(setting, text)) {
        DEXI_LOG_W(kTag, "Invalid \"%s\" string save attempt with value: \"%.*s\".", setting->name,
                   string_print_width(setting), text);
        return false;
    }
    // cJSON_CreateString copies the text, so the tree does not depend on the record afterwards.
    put_member(parent, setting->name, cJSON_CreateString(text));
    return true;
}

SettingLoadResult string_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = member_of(parent, setting->name);
    if (!cJSON_IsString(item)) return load_failed(setting, "string");
    if (!string_is_valid(setting, item->valuestring)) {
        // No width is needed here: the text comes from cJSON, which terminates its strings, and
        // not from the record's array.
        DEXI_LOG_W(kTag, "Invalid \"%s\" string value: \"%s\".", setting->name, item->valuestring);
        return SettingLoadResultFailure;
    }
    strcpy(static_cast<char*>(value), item->valuestring);
    return SettingLoadResultOk;
}

void string_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const char* default_value = string_interface(setting)->default_value;
    // The default must obey the length limit as well as the callback, since it is copied into the
    // record with strcpy below.
    dexi_check(string_is_valid(setting, default_value));
    DEXI_LOG_T(kTag, "Loading default for \"%s\" string: \"%s\"...", setting->name, default_value);
    put_member(parent, setting->name, cJSON_CreateString(default_value));
    if (value) strcpy(static_cast<char*>(value), default_value);
}

// ---- Enum --------------------------------------------------------------------------------------

const SettingProviderEnumInterface* enum_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    dexi_check(interface->string_map);
    dexi_check(interface->string_map_length >= 1);
    dexi_check(interface->type_size >= 1 && interface->type_size <= 4);
    dexi_check(interface->default_value);
    // Walks the whole map on each use, so that enum_load can compare every entry and the save and
    // reset can write any of them without a null test.
    for (size_t i = 0; i < interface->string_map_length; ++i) dexi_check(interface->string_map[i]);
    return interface;
}

// Copies only type_size bytes into a zeroed word, which on a little-endian machine are the low
// ones: the bytes 03 01 with type_size 2 give 259. Using memcpy also avoids any demand on
// alignment.
uint32_t enum_read(const SettingProviderEnumInterface* interface, const void* value) {
    uint32_t index = 0;
    memcpy(&index, value, interface->type_size);
    return index;
}

// Only the low type_size bytes are stored, so the map must not outgrow the type: with type_size 1,
// index 259 would be stored as 3. Bytes beyond type_size are left alone.
void enum_write(const SettingProviderEnumInterface* interface, void* value, uint32_t index) {
    memcpy(value, &index, interface->type_size);
}

bool enum_validate(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = enum_interface(setting);
    return enum_read(interface, value) < interface->string_map_length;
}

bool enum_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = enum_interface(setting);
    const uint32_t index = enum_read(interface, value);
    // The index comes straight from the record's memory and may be anything, so it must be
    // compared with the map's length before it selects a text.
    if (index >= interface->string_map_length) {
        DEXI_LOG_W(kTag, "Invalid \"%s\" enum save attempt with value: \"%d\".", setting->name,
                   static_cast<int>(index));
        return false;
    }
    put_member(parent, setting->name, cJSON_CreateString(interface->string_map[index]));
    return true;
}

SettingLoadResult enum_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = enum_interface(setting);
    const cJSON* item = member_of(parent, setting->name);
    if (!cJSON_IsString(item)) return load_failed(setting, "enum");
    // The comparison is exact and the first match wins. If two entries had the same text, the
    // later index would be saved as that text and loaded back as the earlier index.
    for (uint32_t index = 0; index < interface->string_map_length; ++index) {
        if (strcmp(interface->string_map[index], item->valuestring) == 0) {
            enum_write(interface, value, index);
            return SettingLoadResultOk;
        }
    }
    DEXI_LOG_W(kTag, "Invalid \"%s\" enum value: \"%s\".", setting->name, item->valuestring);
    return SettingLoadResultFailure;
}

void enum_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = enum_interface(setting);
    // default_value points to a value of type_size bytes, the same form as in the record, so it is
    // read by the same function.
    const uint32_t index = enum_read(interface, interface->default_value);
    dexi_check(index < interface->string_map_length);
    DEXI_LOG_T(kTag, "Loading default for \"%s\" enum: \"%s\"...", setting->name,
               interface->string_map[index]);
    put_member(parent, setting->name, cJSON_CreateString(interface->string_map[index]));
    if (value) enum_write(interface, value, index);
}

// ---- Custom and Raw ----------------------------------------------------------------------------

// Both carry a fixed-size block that callbacks turn into JSON and back: a text for Custom, any
// JSON value for Raw.
template <typename Interface>
const Interface* block_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<Interface>(setting);
    dexi_check(interface->serialize_callback);
    dexi_check(interface->deserialize_callback);
    // default_value_size is the size of the block itself, needed by every load as well as by a
    // reset. The default_value pointer is checked only in the reset actions, which alone read it.
    dexi_check(interface->default_value_size > 0);
    return interface;
}

template <typename Interface>
bool block_validate(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = block_interface<Interface>(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

// The value is decoded into scratch first, so a refused item leaves the record untouched.
template <typename Interface, typename Item>
SettingLoadResult block_load(const SettingProviderSetting* setting, Item item, void* value,
                             const char* type_name) {
    const auto* interface = block_interface<Interface>(setting);
    // Scratch is not initialised, so the deserializer must fill the whole block, including
    // anything the validator reads.
    void* scratch = malloc(interface->default_value_size);
    // The order matters: the validator runs only on a block that the deserializer reports as
    // complete.
    const bool ok = interface->deserialize_callback(setting, item, scratch) &&
                    block_validate<Interface>(setting, scratch);
    // The block moves as plain bytes, so its type must stay valid when copied that way; a pointer
    // into itself would still point at the freed scratch.
    if (ok) memcpy(value, scratch, interface->default_value_size);
    free(scratch);
    if (!ok) {
        DEXI_LOG_W(kTag, "Invalid \"%s\" %s value.", setting->name, type_name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

const SettingProviderCustomInterface* custom_interface(const SettingProviderSetting* setting) {
    return block_interface<SettingProviderCustomInterface>(setting);
}

bool custom_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = custom_interface(setting);
    DexiString* text = dexi_string_alloc();
    // Validation comes first, so the serializer is asked only for values the callback accepted.
    const bool ok = block_validate<SettingProviderCustomInterface>(setting, value) &&
                    interface->serialize_callback(setting, value, text);
    if (ok) {
        put_member(parent, setting->name, cJSON_CreateString(dexi_string_get_cstr(text)));
    } else {
        DEXI_LOG_W(kTag, "Invalid \"%s\" custom value save attempt.", setting->name);
    }
    // Freed on both paths; the JSON string made above is cJSON's own copy.
    dexi_string_free(text);
    return ok;
}

SettingLoadResult custom_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = member_of(parent, setting->name);
    if (!cJSON_IsString(item)) return load_failed(setting, "custom");
    return block_load<SettingProviderCustomInterface>(setting, item->valuestring, value, "custom");
}

void custom_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = custom_interface(setting);
    dexi_check(interface->default_value);
    DexiString* text = dexi_string_alloc();
    // The serializer must succeed for the default, because a reset has no way to report failure to
    // its caller.
    dexi_check(interface->serialize_callback(setting, interface->default_value, text));
    DEXI_LOG_T(kTag, "Loading default for \"%s\" custom: \"%s\"...", setting->name,
               dexi_string_get_cstr(text));
    put_member(parent, setting->name, cJSON_CreateString(dexi_string_get_cstr(text)));
    dexi_string_free(text);
    if (value) memcpy(value, interface->default_value, interface->default_value_size);
}

const SettingProviderRawInterface* raw_interface(const SettingProviderSetting* setting) {
    return block_interface<SettingProviderRawInterface>(setting);
}

// The serializer fills an object that is not yet attached. On refusal the object is deleted with
// whatever was already added, and the parent keeps its former member.
bool raw_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = raw_interface(setting);
    cJSON* object = cJSON_CreateObject();
    if (!block_validate<SettingProviderRawInterface>(setting, value) ||
        !interface->serialize_callback(setting, value, object)) {
        cJSON_Delete(object);
        DEXI_LOG_W(kTag, "Invalid \"%s\" raw value save attempt.", setting->name);
        return false;
    }
    put_member(parent, setting->name, object);
    return true;
}

SettingLoadResult raw_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = member_of(parent, setting->name);
    // Only a missing member fails at this point. Any JSON type, null included, is handed to the
    // deserializer, which decides whether to accept it.
    if (!item) return load_failed(setting, "raw");
    return block_load<SettingProviderRawInterface>(setting, item, value, "raw");
}

void raw_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = raw_interface(setting);
    dexi_check(interface->default_value);
    DEXI_LOG_T(kTag, "Loading default for \"%s\" raw...", setting->name);
    cJSON* object = cJSON_CreateObject();
    dexi_check(interface->serialize_callback(setting, interface->default_value, object));
    // Attached only after the serializer has filled it; from then on the parent owns the object.
    put_member(parent, setting->name, object);
    if (value) memcpy(value, interface->default_value, interface->default_value_size);
}

// ---- Struct ------------------------------------------------------------------------------------

const SettingProviderStructInterface* struct_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderStructInterface>(setting);
    // A struct without members is allowed and may leave the array null, as the member loops then
    // never run.
    dexi_check(interface->inner_settings || interface->inner_settings_count == 0);
    return interface;
}

// Checks the struct as a whole, for rules that span several members; struct_validate and
// struct_load call it after the members have been dealt with.
bool struct_own_validator(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = struct_interface(setting);
    return !interface->is_valid_callback || interface->is_valid_callback(setting, value);
}

bool struct_validate(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = struct_interface(setting);
    for (size_t i = 0; i < interface->inner_settings_count; ++i) {
        // `value` is the start of this struct's own record, so it is the parent record for the
        // inner offsets. The first invalid member ends the check.
        if (!setting_provider_internal_validate(&interface->inner_settings[i], value)) return false;
    }
    return struct_own_validator(setting, value);
}

bool struct_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = struct_interface(setting);
    // Here the struct's own callback runs before the members are checked, so during a save it may
    // see a member value that is itself invalid.
    if (!struct_own_validator(setting, value)) {
        DEXI_LOG_W(kTag, "Invalid \"%s\" struct save attempt.", name_of(setting));
        return false;
    }
    cJSON* object = cJSON_CreateObject();
    for (size_t i = 0; i < interface->inner_settings_count; ++i) {
        if (!setting_provider_internal_save(object, &interface->inner_settings[i], value)) {
            // Members saved so far are dropped with the detached object, so the parent never
            // receives half a struct.
            cJSON_Delete(object);
            return false;
        }
    }
    place_object(parent, setting, object);
    return true;
}

SettingLoadResult struct_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = struct_interface(setting);
    // An unnamed struct reads its members directly from the parent object and therefore cannot be
    // missing as a whole.
    cJSON* object = parent;
    if (setting->name) {
        object = member_of(parent, setting->name);
        if (!cJSON_IsObject(object)) return load_failed(setting, "struct");
    }
    SettingLoadResult result = SettingLoadResultOk;
    for (size_t i = 0; i < interface->inner_settings_count; ++i) {
        const SettingProviderSetting* inner = &interface->inner_settings[i];
        const SettingLoadResult inner_result = setting_provider_internal_load(object, inner, value);
        if (inner_result == SettingLoadResultFailure) {
            // Resets the failed member in both the JSON and the record, so that the two agree
            // again.
            setting_provider_internal_reset(object, inner, value);
        }
        // A failed member has just been repaired, so it counts as Fallback, and so does a nested
        // Fallback. With three members of which one is missing, two keep their file values and the
        // struct returns Fallback.
        if (inner_result != SettingLoadResultOk) result = SettingLoadResultFallback;
    }
    // By now each member was loaded or reset, so the callback sees a completely filled struct. If
    // it refuses the combination, the caller resets the whole struct, including members that
    // loaded well.
    if (!struct_own_validator(setting, value)) {
        DEXI_LOG_W(kTag, "Invalid \"%s\" struct value.", name_of(setting));
        return SettingLoadResultFailure;
    }
    return result;
}

void struct_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = struct_interface(setting);
    DEXI_LOG_T(kTag, "Loading default for \"%s\" struct...", name_of(setting));
    cJSON* object = parent;
    if (setting->name) {
        // A named struct gets a fresh object, which drops keys that no setting describes; an
        // unnamed one replaces its own keys and leaves the rest of the parent alone.
        object = cJSON_CreateObject();
        put_member(parent, setting->name, object);
    }
    for (size_t i = 0; i < interface->inner_settings_count; ++i) {
        // `value` may be null here; the offset step keeps it null, and each member then resets
        // only its JSON.
        setting_provider_internal_reset(object, &interface->inner_settings[i], value);
    }
}

// ---- Union -------------------------------------------------------------------------------------

const SettingProviderUnionInterface* union_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderUnionInterface>(setting);
    dexi_check(interface->tag_setting);
    dexi_check(interface->tag_setting->interface);
    dexi_check(interface->tag_setting->name);
    dexi_check(interface->tag_setting->type == SettingProviderSettingTypeEnum);
    dexi_check(interface->inner_settings);
    // Called for its checks alone. The length of inner_settings cannot be checked: it needs one
    // entry for each entry of the tag's string_map, because the tag indexes it directly.
    enum_interface(interface->tag_setting);
    return interface;
}

const SettingProviderEnumInterface* tag_interface(const SettingProviderUnionInterface* interface) {
    return interface_of<SettingProviderEnumInterface>(interface->tag_setting);
}

// Does no range check, so callers must have validated the tag before they use the result as an
// index.
uint32_t union_tag(const SettingProviderUnionInterface* interface, const void* value) {
    return enum_read(tag_interface(interface),
                     at_offset(value, interface->tag_setting->field_offset));
}

bool union_validate(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = union_interface(setting);
    // The tag is validated first because the next line uses it to index the variants.
    if (!setting_provider_internal_validate(interface->tag_setting, value)) return false;
    return setting_provider_internal_validate(&interface->inner_settings[union_tag(interface, value)],
                                              value);
}

bool union_save(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = union_interface(setting);
    cJSON* object = cJSON_CreateObject();
    // The tag is saved first: a tag out of range fails before it selects a variant.
    const bool ok =
        setting_provider_internal_save(object, interface->tag_setting, value) &&
        setting_provider_internal_save(object, &interface->inner_settings[union_tag(interface, value)],
                                       value);
    if (!ok) {
        cJSON_Delete(object);
        return false;
    }
    // The new object holds the tag and the chosen variant only, so saving a named union removes
    // the members of a variant chosen earlier.
    place_object(parent, setting, object);
    return true;
}

SettingLoadResult union_load(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = union_interface(setting);
    cJSON* object = parent;
    if (setting->name) {
        object = member_of(parent, setting->name);
        if (!cJSON_IsObject(object)) return load_failed(setting, "union");
    }
    // Must start at zero: enum_write fills only type_size bytes, and the others would otherwise be
    // part of the index.
    uint32_t tag = 0;
    // Calls enum_load directly because the target is this local and not the record, so the tag's
    // field_offset must not be applied. Without a readable tag no variant can be chosen, and the
    // caller resets the whole union.
    if (enum_load(object, interface->tag_setting, &tag) != SettingLoadResultOk) {
        return SettingLoadResultFailure;
    }
    const SettingProviderSetting* variant = &interface->inner_settings[tag];
    SettingLoadResult result = setting_provider_internal_load(object, variant, value);
    if (result == SettingLoadResultFailure) {
        // The tag from the file is kept and only its variant returns to defaults, so the user's
        // choice survives a damaged variant.
        setting_provider_internal_reset(object, variant, value);
        result = SettingLoadResultFallback;
    }
    // No failure is possible after the tag was read, so a union that returns Failure has left both
    // its tag and its variant in the record untouched.
    enum_write(tag_interface(interface), at_offset(value, interface->tag_setting->field_offset), tag);
    return result;
}

void union_reset(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = union_interface(setting);
    DEXI_LOG_T(kTag, "Loading default for \"%s\" union...", name_of(setting));
    cJSON* object = parent;
    if (setting->name) {
        object = cJSON_CreateObject();
        put_member(parent, setting->name, object);
    }
    // Also checks that the default tag is within the map, which the index below relies on.
    setting_provider_internal_reset(object, interface->tag_setting, value);
    // Taken from the descriptor instead of the record, since `value` may be null.
    const uint32_t tag = enum_read(tag_interface(interface), tag_interface(interface)->default_value);
    setting_provider_internal_reset(object, &interface->inner_settings[tag], value);
}

// Rows are in the order of SettingProviderSettingType, which is the index: Custom is 4, Enum 5. A
// new type needs its row at the same position, and a row left out at the end would hold null
// pointers.
constexpr SettingTypeActions kSettingTypeActions[SettingProviderSettingTypesCount] = {
    {bool_validate, bool_save, bool_load, bool_reset},
    {number_validate<IntKind>, number_save<IntKind>, number_load<IntKind>, number_reset<IntKind>},
    {number_validate<FloatKind>, number_save<FloatKind>, number_load<FloatKind>,
     number_reset<FloatKind>},
    {string_validate, string_save, string_load, string_reset},
    {block_validate<SettingProviderCustomInterface>, custom_save, custom_load, custom_reset},
    {enum_validate, enum_save, enum_load, enum_reset},
    {union_validate, union_save, union_load, union_reset},
    {struct_validate, struct_save, struct_load, struct_reset},
    {block_validate<SettingProviderRawInterface>, raw_save, raw_load, raw_reset},
};

const SettingTypeActions& actions_of(const SettingProviderSetting* setting) {
    dexi_check(setting);
    dexi_check(setting->interface);
    dexi_check(setting->type < SettingProviderSettingTypesCount);
    // The other types are stored under their name, and put_member and the key lookup need it, so
    // only structs and unions may go without.
    dexi_check(setting->name || setting->type == SettingProviderSettingTypeStruct ||
               setting->type == SettingProviderSettingTypeUnion);
    return kSettingTypeActions[setting->type];
}

}  // namespace

// Works on the record alone and needs no JSON.
bool setting_provider_internal_validate(const SettingProviderSetting* setting,
                                        const void* parent_value) {
    const SettingTypeActions& actions = actions_of(setting);
    dexi_check(parent_value);
    return actions.validate(setting, at_offset(parent_value, setting->field_offset));
}

bool setting_provider_internal_save(cJSON* json_parent, const SettingProviderSetting* setting,
                                    const void* parent_value) {
    const SettingTypeActions& actions = actions_of(setting);
    dexi_check(json_parent);
    dexi_check(parent_value);
    return actions.save(json_parent, setting, at_offset(parent_value, setting->field_offset));
}

// Load needs a real record, whereas a reset may go without one. On Failure the caller must follow
// with setting_provider_internal_reset, since a struct may already be partly filled.
SettingLoadResult setting_provider_internal_load(cJSON* json_parent,
                                                 const SettingProviderSetting* setting,
                                                 void* parent_value) {
    const SettingTypeActions& actions = actions_of(setting);
    dexi_check(json_parent);
    dexi_check(parent_value);
    return actions.load(json_parent, setting, at_offset(parent_value, setting->field_offset));
}

// Deliberately has no check on parent_value: null means that only the JSON is reset.
void setting_provider_internal_reset(cJSON* json_parent, const SettingProviderSetting* setting,
                                     void* parent_value) {
    const SettingTypeActions& actions = actions_of(setting);
    dexi_check(json_parent);
    actions.reset(json_parent, setting, at_offset(parent_value, setting->field_offset));
}
