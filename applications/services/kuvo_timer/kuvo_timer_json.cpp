// Profile and snapshot documents: compact JSON with a fixed key order, read strictly (a missing
// or mistyped required key refuses the whole document), and the validity rules.
//
// Numbers are read into the record's integer types; a number that does not fit the type refuses
// the document instead of wrapping into a different value.
#include "kuvo_timer/kuvo_timer_json.h"

#include <cstring>

#include "dexi/core/check.h"
#include "toolbox/json_document.h"
#include "toolbox/utf8.h"

namespace {

// The position of a name is the numeric value of its mode: writing indexes this table by the enum,
// reading casts the found index back. A new mode needs its name at the same position, because
// lookups run up to KuvoTimerModeMax entries.
constexpr const char* kModeTypes[] = {"INFINITE", "SIMPLE", "INTERVAL"};
// Same rule as above, indexed by the snapshot type. The extra first entry shifts the positions, so
// "SIMPLE" is 1 among the modes but 2 here, and an index from one table must not be used with the
// other.
constexpr const char* kSnapshotTypes[] = {"NOT_STARTED", "INFINITE", "SIMPLE", "INTERVAL"};

// 86,400,000 ms, which fits in 32 bits. It bounds the total of a simple timer and also the time
// left in a simple snapshot.
constexpr uint32_t kSimpleTotalMaxMs = 24u * 3600 * 1000;
// Both length limits are inclusive and hold for work and rest alike: 300,000 ms up to 28,800,000
// ms.
constexpr uint32_t kIntervalLengthMinMs = 5u * 60 * 1000;
constexpr uint32_t kIntervalLengthMaxMs = 8u * 3600 * 1000;
constexpr uint32_t kCyclesMin = 2;
// Work and rest intervals are numbered together from 0, so 35 cycles put the work intervals at 0,
// 2, 4 and so on up to 35 * 2 - 2 = 68, which is the index limit below.
constexpr uint32_t kCyclesMax = 35;
// The last work interval of the longest run.
constexpr uint32_t kSnapshotIndexMax = kCyclesMax * 2 - 2;
// Characters without the terminator. The copy in deserialize_common and the walk in the card id
// check both depend on this being one less than the buffer size.
constexpr size_t kCardIdLength = kKuvoTimerCardIdSize - 1;

// Initialised by position, so the values must stay in the field order of KuvoAppConfig.
const KuvoAppConfig kSnapshotDefaultAppConfig{"kuvo", true, false};

// Returns null for an absent key. The cJSON type tests answer false for null, so the readers below
// treat a missing key and a mistyped one alike without a separate test.
const cJSON* member(const cJSON* object, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

// Reads a number that the target type can hold (fractions are cut toward zero).
template <typename T>
bool read_number(const cJSON* object, const char* key, double low_exclusive, double high_exclusive,
                 T* out) {
    const cJSON* item = member(object, key);
    if (!cJSON_IsNumber(item)) return false;
    const double value = item->valuedouble;
    // The range test must come before the cast, since converting a double outside the target's
    // range is undefined in C++. Writing it as a negated "inside" test also refuses NaN, for which
    // both comparisons are false. On refusal *out is left as it was.
    if (!(value > low_exclusive && value < high_exclusive)) return false;
    *out = static_cast<T>(value);
    return true;
}

// The limits are exclusive and lie one step outside the type, so that fractions may be cut:
// 4294967295.5 becomes 4294967295 and -0.5 becomes 0, while -1 and 4294967296 are refused.
bool read_u32(const cJSON* object, const char* key, uint32_t* out) {
    return read_number(object, key, -1.0, 4294967296.0, out);
}

bool read_i32(const cJSON* object, const char* key, int32_t* out) {
    return read_number(object, key, -2147483649.0, 2147483648.0, out);
}

// The lower limit is the next double below -2^63, so -2^63 itself still passes. cJSON keeps
// numbers as doubles, so integers beyond 2^53 may already have been rounded before they get here;
// millisecond timestamps of the present era are far smaller.
bool read_i64(const cJSON* object, const char* key, int64_t* out) {
    // 2^63 is exactly representable; every double below it in magnitude fits.
    return read_number(object, key, -9223372036854777856.0, 9223372036854775808.0, out);
}

bool read_bool(const cJSON* object, const char* key, bool* out) {
    const cJSON* item = member(object, key);
    // Only the JSON literals true and false count; 0, 1 or "true" refuse the document.
    if (!cJSON_IsBool(item)) return false;
    *out = cJSON_IsTrue(item);
    return true;
}

// Copies at most size − 1 bytes, never part of a character, and terminates.
bool read_text(const cJSON* object, const char* key, char* out, size_t size) {
    const cJSON* item = member(object, key);
    if (!cJSON_IsString(item)) return false;
    // Text that is too long is shortened, not refused. With an 8-byte buffer the limit is 7 bytes,
    // so a two-byte character that would fill bytes 7 and 8 is dropped whole and 6 bytes remain.
    // The size must be at least 1, or size - 1 would wrap around.
    const size_t length = utf8_prefix_length(item->valuestring, size - 1);
    memcpy(out, item->valuestring, length);
    out[length] = '\0';
    return true;
}

// Index of `text` among `names`, or -1.
int find_name(const cJSON* item, const char* const* names, size_t count) {
    // Covers the missing key too, as the item is then null. The comparison below is exact, so
    // "simple" does not match "SIMPLE".
    if (!cJSON_IsString(item)) return -1;
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(item->valuestring, names[i]) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Takes over the tree and frees it whether or not printing worked. The text is a separate
// allocation that passes to the caller, and it is null when cJSON could not print.
char* print_and_delete(cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

cJSON* parse_object(const char* json_text, size_t json_text_len) {
    // A null pointer is accepted only together with length 0. The tree that comes back belongs to
    // the caller; both document readers below delete it once they have copied the values out.
    dexi_check(json_text != nullptr || json_text_len == 0);
    return json_document_parse_object(json_text, json_text_len, nullptr);
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_theme_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
}

// ---- Snapshot pieces ---------------------------------------------------------------------------

void serialize_common(cJSON* object, const KuvoTimerSnapshotCommon* common) {
    cJSON_AddStringToObject(object, "card_id", common->card_id);
    cJSON_AddBoolToObject(object, "is_paused", common->is_paused);
}

bool deserialize_common(const cJSON* object, KuvoTimerSnapshotCommon* common) {
    const cJSON* card_id = member(object, "card_id");
    // The length must match exactly, unlike in read_text, which would shorten a longer id. That is
    // also what makes the fixed-size copy fit, terminator included. Whether the characters form a
    // proper id is left to kuvo_timer_snapshot_is_valid.
    if (!cJSON_IsString(card_id) || strlen(card_id->valuestring) != kCardIdLength) return false;
    memcpy(common->card_id, card_id->valuestring, kCardIdLength + 1);
    return read_bool(object, "is_paused", &common->is_paused);
}

void serialize_interval_snapshot(cJSON* object, const KuvoTimerSnapshotInterval* interval) {
    serialize_common(object, &interval->common);
    cJSON_AddNumberToObject(object, "current_interval", interval->state.index);
    cJSON_AddNumberToObject(object, "current_interval_time_total_ms", interval->state.time_total_ms);
    cJSON_AddNumberToObject(object, "current_interval_time_left_ms", interval->state.time_left_ms);
    // The settings are a nested object with a "type" of their own, written by the same function
    // that writes a profile's timer settings, so both places share one layout.
    cJSON* settings = cJSON_AddObjectToObject(object, "interval_settings");
    kuvo_timer_common_serialize_interval_config(settings, &interval->config);
}

bool deserialize_interval_snapshot(const cJSON* object, KuvoTimerSnapshotInterval* interval) {
    // May be null here; the object test further down the chain catches that before the settings
    // are read. The nested "type" is not looked at when reading. A failure can leave the record
    // partly filled, which does no harm because kuvo_timer_snapshot_deserialize hands in a local
    // record and drops it.
    const cJSON* settings = member(object, "interval_settings");
    return deserialize_common(object, &interval->common) &&
           read_u32(object, "current_interval", &interval->state.index) &&
           read_u32(object, "current_interval_time_total_ms", &interval->state.time_total_ms) &&
           read_u32(object, "current_interval_time_left_ms", &interval->state.time_left_ms) &&
           cJSON_IsObject(settings) &&
           kuvo_timer_common_deserialize_interval_config(settings, &interval->config);
}

bool deserialize_snapshot_body(const cJSON* body, KuvoTimerSnapshot* snapshot) {
    // A match is always below KuvoTimerSnapshotTypeMax, so the cast gives a real type. It decides
    // which keys are required next: NOT_STARTED needs none, INFINITE only the common ones.
    const int type = find_name(member(body, "type"), kSnapshotTypes, KuvoTimerSnapshotTypeMax);
    if (type < 0) return false;
    snapshot->type = static_cast<KuvoTimerSnapshotType>(type);
    bool ok = true;
    switch (snapshot->type) {
    case KuvoTimerSnapshotTypeNotStarted:
        break;
    case KuvoTimerSnapshotTypeInfinite:
        ok = deserialize_common(body, &snapshot->infinite.common);
        break;
    case KuvoTimerSnapshotTypeSimple:
        ok = deserialize_common(body, &snapshot->simple.common) &&
             read_u32(body, "time_left_ms", &snapshot->simple.time_left_ms);
        break;
    case KuvoTimerSnapshotTypeInterval:
        ok = deserialize_interval_snapshot(body, &snapshot->interval);
        break;
    default:
        dexi_crash("Invalid KuvoTimerSnapshotType value");
    }
    if (!ok) return false;
    // The app configuration is optional in a snapshot: a run from a party that does not know it
    // still shows with the standard theme.
    if (!kuvo_timer_common_deserialize_app_config(member(body, "kuvo_bar_settings"),
                                                  &snapshot->app_config)) {
        // Reached as well when the object is present but one of its fields is missing or mistyped;
        // the default then replaces all of it, never single fields. A profile is stricter and
        // refuses such an object.
        snapshot->app_config = kSnapshotDefaultAppConfig;
    }
    return true;
}

}  // namespace

// ---- Shared pieces -----------------------------------------------------------------------------

cJSON* kuvo_timer_common_serialize_app_config(const KuvoAppConfig* app_config) {
    dexi_check(app_config != nullptr);
    // The object has no parent yet, so the caller owns it. Both document writers pass it to
    // cJSON_AddItemToObject, which takes it over.
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "theme", app_config->theme_name);
    cJSON_AddBoolToObject(object, "show_work_phase_only", app_config->is_show_work_only_enabled);
    cJSON_AddBoolToObject(object, "trigger_smart_home", app_config->is_smart_home_enabled);
    return object;
}

bool kuvo_timer_common_deserialize_app_config(const cJSON* item, KuvoAppConfig* app_config) {
    dexi_check(app_config != nullptr);
    if (!cJSON_IsObject(item)) return false;
    // Collected in a local and copied out only when all three fields were read, so a caller's
    // existing configuration survives a failure untouched. The shared readers for interval and
    // timer settings work the same way.
    KuvoAppConfig read{};
    if (!read_text(item, "theme", read.theme_name, sizeof(read.theme_name)) ||
        !read_bool(item, "show_work_phase_only", &read.is_show_work_only_enabled) ||
        !read_bool(item, "trigger_smart_home", &read.is_smart_home_enabled)) {
        return false;
    }
    *app_config = read;
    return true;
}

void kuvo_timer_common_serialize_timer_mode(cJSON* object, KuvoTimerMode mode) {
    // The bound on the mode keeps the table lookup below inside kModeTypes.
    dexi_check(object != nullptr && mode < KuvoTimerModeMax);
    cJSON_AddStringToObject(object, "type", kModeTypes[mode]);
}

bool kuvo_timer_common_deserialize_timer_mode(const cJSON* object, KuvoTimerMode* mode) {
    dexi_check(mode != nullptr);
    const int index = find_name(member(object, "type"), kModeTypes, KuvoTimerModeMax);
    if (index < 0) return false;
    *mode = static_cast<KuvoTimerMode>(index);
    return true;
}

void kuvo_timer_common_serialize_infinite_config(cJSON* object) {
    kuvo_timer_common_serialize_timer_mode(object, KuvoTimerModeInfinite);
}

void kuvo_timer_common_serialize_simple_config(cJSON* object, const KuvoTimerSimpleConfig* config) {
    dexi_check(config != nullptr);
    kuvo_timer_common_serialize_timer_mode(object, KuvoTimerModeSimple);
    cJSON_AddNumberToObject(object, "total_time_ms", config->total_time_ms);
}

void kuvo_timer_common_serialize_interval_config(cJSON* object,
                                                 const KuvoTimerIntervalConfig* config) {
    dexi_check(config != nullptr);
    kuvo_timer_common_serialize_timer_mode(object, KuvoTimerModeInterval);
    cJSON_AddNumberToObject(object, "interval_work_ms", config->work_time_ms);
    cJSON_AddNumberToObject(object, "interval_rest_ms", config->rest_time_ms);
    cJSON_AddNumberToObject(object, "interval_work_cycles_count", config->cycles_count);
    cJSON_AddBoolToObject(object, "is_autostart_enabled", config->is_autostart_enabled);
}

bool kuvo_timer_common_deserialize_infinite_config(const cJSON* object) {
    // An infinite timer has no settings besides its type, so being an object is all that is asked.
    return cJSON_IsObject(object);
}

bool kuvo_timer_common_deserialize_simple_config(const cJSON* object, KuvoTimerSimpleConfig* config) {
    dexi_check(config != nullptr);
    return read_u32(object, "total_time_ms", &config->total_time_ms);
}

bool kuvo_timer_common_deserialize_interval_config(const cJSON* object,
                                                   KuvoTimerIntervalConfig* config) {
    dexi_check(config != nullptr);
    // Only presence and type are checked while reading. A cycle count of 1 is read without
    // complaint and turned down later by kuvo_timer_common_is_valid_interval_config.
    KuvoTimerIntervalConfig read{};
    if (!read_u32(object, "interval_work_ms", &read.work_time_ms) ||
        !read_u32(object, "interval_rest_ms", &read.rest_time_ms) ||
        !read_u32(object, "interval_work_cycles_count", &read.cycles_count) ||
        !read_bool(object, "is_autostart_enabled", &read.is_autostart_enabled)) {
        return false;
    }
    *config = read;
    return true;
}

cJSON* kuvo_timer_common_serialize_timer_config(const KuvoTimerConfig* config) {
    dexi_check(config != nullptr);
    cJSON* object = cJSON_CreateObject();
    switch (config->mode) {
    case KuvoTimerModeInfinite:
        kuvo_timer_common_serialize_infinite_config(object);
        break;
    case KuvoTimerModeSimple:
        kuvo_timer_common_serialize_simple_config(object, &config->simple);
        break;
    case KuvoTimerModeInterval:
        kuvo_timer_common_serialize_interval_config(object, &config->interval);
        break;
    default:
        // A mode outside the enum yields null instead of an object without a type.
        // kuvo_timer_profile_serialize passes that null on to its own caller.
        cJSON_Delete(object);
        return nullptr;
    }
    return object;
}

bool kuvo_timer_common_deserialize_timer_config(const cJSON* object, KuvoTimerConfig* config) {
    dexi_check(config != nullptr);
    if (!cJSON_IsObject(object)) return false;
    KuvoTimerConfig read{};
    // The mode has to be known first, because it selects which further keys are required. Keys
    // that belong to another mode are ignored.
    if (!kuvo_timer_common_deserialize_timer_mode(object, &read.mode)) return false;
    bool ok = false;
    switch (read.mode) {
    case KuvoTimerModeInfinite:
        ok = kuvo_timer_common_deserialize_infinite_config(object);
        break;
    case KuvoTimerModeSimple:
        ok = kuvo_timer_common_deserialize_simple_config(object, &read.simple);
        break;
    case KuvoTimerModeInterval:
        ok = kuvo_timer_common_deserialize_interval_config(object, &read.interval);
        break;
    default:
        dexi_crash("Invalid KuvoTimerMode value");
    }
    if (ok) *config = read;
    return ok;
}

// ---- Validity ----------------------------------------------------------------------------------

bool kuvo_timer_common_is_valid_card_id(const char* card_id) {
    dexi_check(card_id != nullptr);
    // A short id ends the walk by itself: its terminator is neither a dash nor a hex digit, so
    // "1234" fails at index 4 and nothing behind the terminator is read. The test after the loop
    // refuses ids that go on too long. The accepted form is groups of 8, 4, 4 and 4 hex digits,
    // then a final group, with dashes between them.
    for (size_t i = 0; i < kCardIdLength; ++i) {
        const bool is_dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (is_dash_place ? card_id[i] != '-' : !is_hex_digit(card_id[i])) return false;
    }
    return card_id[kCardIdLength] == '\0';
}

bool kuvo_timer_common_is_valid_simple_config(const KuvoTimerSimpleConfig* config) {
    dexi_check(config != nullptr);
    // There is no lower limit, so a total of 0 is valid; 86,400,000 still passes and 86,400,001
    // does not.
    return config->total_time_ms <= kSimpleTotalMaxMs;
}

bool kuvo_timer_common_is_valid_interval_config(const KuvoTimerIntervalConfig* config) {
    dexi_check(config != nullptr);
    // One rule for both lengths. For example, 4 cycles of 1,500,000 ms work and 300,000 ms rest
    // are valid, while a rest of 240,000 ms fails.
    auto length_ok = [](uint32_t ms) { return ms >= kIntervalLengthMinMs && ms <= kIntervalLengthMaxMs; };
    return config->cycles_count >= kCyclesMin && config->cycles_count <= kCyclesMax &&
           length_ok(config->work_time_ms) && length_ok(config->rest_time_ms);
}

bool kuvo_timer_common_is_valid_theme_name(const char* theme_name) {
    dexi_check(theme_name != nullptr);
    size_t length = 0;
    // The length is tested before the character is read, so a full buffer without a terminator is
    // not read past its end. In that case the length reaches kKuvoThemeNameSize and the name is
    // refused, as is an empty one.
    for (; length < kKuvoThemeNameSize && theme_name[length] != '\0'; ++length) {
        if (!is_theme_character(theme_name[length])) return false;
    }
    return length > 0 && length < kKuvoThemeNameSize;
}

bool kuvo_timer_profile_is_valid(const KuvoTimerProfile* profile) {
    dexi_check(profile != nullptr);
    // Since an empty theme fails here, a profile read without app settings parses but is not valid
    // as it stands. Title, sort order and timestamp play no part in the verdict.
    if (!kuvo_timer_common_is_valid_card_id(profile->metadata.card_id) ||
        !kuvo_timer_common_is_valid_theme_name(profile->app_config.theme_name)) {
        return false;
    }
    switch (profile->timer_config.mode) {
    case KuvoTimerModeInfinite:
        return true;
    case KuvoTimerModeSimple:
        return kuvo_timer_common_is_valid_simple_config(&profile->timer_config.simple);
    case KuvoTimerModeInterval:
        return kuvo_timer_common_is_valid_interval_config(&profile->timer_config.interval);
    default:
        return false;
    }
}

bool kuvo_timer_snapshot_is_valid(const KuvoTimerSnapshot* snapshot) {
    dexi_check(snapshot != nullptr);
    // A stop is always taken, whatever it says of a theme it will not show: refusing it would
    // keep a run counting here that has ended elsewhere.
    if (snapshot->type == KuvoTimerSnapshotTypeNotStarted) return true;
    if (!kuvo_timer_common_is_valid_theme_name(snapshot->app_config.theme_name)) return false;
    switch (snapshot->type) {
    case KuvoTimerSnapshotTypeInfinite:
        return kuvo_timer_common_is_valid_card_id(snapshot->infinite.common.card_id);
    case KuvoTimerSnapshotTypeSimple:
        return kuvo_timer_common_is_valid_card_id(snapshot->simple.common.card_id) &&
               snapshot->simple.time_left_ms <= kSimpleTotalMaxMs;
    case KuvoTimerSnapshotTypeInterval: {
        // The index is compared with the limit of the longest permitted run. The time left may
        // equal the interval's total but not exceed it: 300,000 of 300,000 passes, 300,001 of
        // 300,000 does not.
        const KuvoTimerSnapshotInterval& interval = snapshot->interval;
        return kuvo_timer_common_is_valid_card_id(interval.common.card_id) &&
               kuvo_timer_common_is_valid_interval_config(&interval.config) &&
               interval.state.index <= kSnapshotIndexMax &&
               interval.state.time_left_ms <= interval.state.time_total_ms &&
               interval.state.time_left_ms <= kIntervalLengthMaxMs;
    }
    default:
        return false;
    }
}

// ---- Profile document --------------------------------------------------------------------------

char* kuvo_timer_profile_serialize(const KuvoTimerProfile* profile) {
    dexi_check(profile != nullptr);
    // Built before the root, so that an unknown mode can return at once with nothing else to free.
    cJSON* timer_settings = kuvo_timer_common_serialize_timer_config(&profile->timer_config);
    if (timer_settings == nullptr) return nullptr;
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "sort_order", profile->metadata.sort_order);
    cJSON_AddStringToObject(root, "title", profile->metadata.title);
    cJSON_AddStringToObject(root, "id", profile->metadata.card_id);
    cJSON_AddItemToObject(root, "timer_settings", timer_settings);
    cJSON_AddItemToObject(root, "kuvo_bar_settings",
                          kuvo_timer_common_serialize_app_config(&profile->app_config));
    // JSON numbers are doubles in cJSON; the cast is exact for timestamps up to 2^53 ms in
    // magnitude.
    cJSON_AddNumberToObject(root, "profile_timestamp_ms", static_cast<double>(profile->timestamp_ms));
    return print_and_delete(root);
}

bool kuvo_timer_profile_deserialize(KuvoTimerProfile* profile, const char* json_text,
                                    size_t json_text_len) {
    dexi_check(profile != nullptr);
    cJSON* root = parse_object(json_text, json_text_len);
    if (root == nullptr) return false;
    // Zeroed so that fields the document may omit have a defined value; the unset app
    // configuration described below comes from here.
    KuvoTimerProfile read{};
    bool ok = read_i32(root, "sort_order", &read.metadata.sort_order) &&
              read_text(root, "title", read.metadata.title, sizeof(read.metadata.title)) &&
              read_text(root, "id", read.metadata.card_id, sizeof(read.metadata.card_id)) &&
              kuvo_timer_common_deserialize_timer_config(member(root, "timer_settings"),
                                                         &read.timer_config) &&
              read_i64(root, "profile_timestamp_ms", &read.timestamp_ms);
    // Without app settings the profile keeps an unset app configuration (empty theme, both flags
    // off); settings that are there must be whole.
    const cJSON* app_settings = member(root, "kuvo_bar_settings");
    // A key holding null counts as absent. Testing ok first matters: otherwise good app settings
    // would overwrite an earlier failure with success.
    if (ok && app_settings != nullptr && !cJSON_IsNull(app_settings)) {
        ok = kuvo_timer_common_deserialize_app_config(app_settings, &read.app_config);
    }
    // The record holds copies of all the texts, so the tree can go before the result is handed
    // over. This point is reached on success and on failure, so the tree is freed either way.
    cJSON_Delete(root);
    if (ok) *profile = read;
    return ok;
}

// ---- Snapshot document -------------------------------------------------------------------------

char* kuvo_timer_snapshot_serialize(const KuvoTimerSnapshot* snapshot) {
    dexi_check(snapshot != nullptr);
    // Checked before the type is used as an index into kSnapshotTypes.
    if (snapshot->type >= KuvoTimerSnapshotTypeMax) return nullptr;
    cJSON* root = cJSON_CreateObject();
    cJSON* body = cJSON_AddObjectToObject(root, "snapshot");
    cJSON_AddStringToObject(body, "type", kSnapshotTypes[snapshot->type]);
    switch (snapshot->type) {
    case KuvoTimerSnapshotTypeInfinite:
        serialize_common(body, &snapshot->infinite.common);
        break;
    case KuvoTimerSnapshotTypeSimple:
        serialize_common(body, &snapshot->simple.common);
        cJSON_AddNumberToObject(body, "time_left_ms", snapshot->simple.time_left_ms);
        break;
    case KuvoTimerSnapshotTypeInterval:
        serialize_interval_snapshot(body, &snapshot->interval);
        break;
    // Here the type can only be NOT_STARTED, which has no run fields. Its document still gets the
    // app configuration and the timestamp.
    default:
        break;
    }
    cJSON_AddItemToObject(body, "kuvo_bar_settings",
                          kuvo_timer_common_serialize_app_config(&snapshot->app_config));
    cJSON_AddNumberToObject(root, "snapshot_timestamp_ms", static_cast<double>(snapshot->timestamp_ms));
    return print_and_delete(root);
}

bool kuvo_timer_snapshot_deserialize(KuvoTimerSnapshot* snapshot, const char* json_text,
                                     size_t json_text_len) {
    dexi_check(snapshot != nullptr);
    cJSON* root = parse_object(json_text, json_text_len);
    if (root == nullptr) return false;
    KuvoTimerSnapshot read{};
    const cJSON* body = member(root, "snapshot");
    // The timestamp is required for every type, NOT_STARTED included. As with profiles, success
    // means only that the document could be read; the limits are checked separately by
    // kuvo_timer_snapshot_is_valid.
    const bool ok = cJSON_IsObject(body) && deserialize_snapshot_body(body, &read) &&
                    read_i64(root, "snapshot_timestamp_ms", &read.timestamp_ms);
    cJSON_Delete(root);
    if (ok) *snapshot = read;
    return ok;
}
