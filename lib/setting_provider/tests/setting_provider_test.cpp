// The setting provider against the real storage service: files that are missing, broken, older,
// newer or partly invalid, saves that are refused, migrations, and a reset in the middle of a save.
#include "setting_provider/setting_provider.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dexi/core/pubsub.h"
#include "dexi_hal/cortex.h"
#include "kernel/exit_status.h"
#include "storage/tests/storage_fixture.h"
#include "toolbox/file_replace.h"

namespace {

// The provider is given this short path, while its log messages carry the resolved one below. Both
// name the same file, so a test may write through one and read through the other.
constexpr char kPath[] = "/data/settings.json";
constexpr char kResolvedPath[] = "/ext/apps_data/test/settings.json";

// ---- A record that uses every type ------------------------------------------------------------

struct Address {
    // Kept in the order they are written, so octets[0] is the part before the first dot. The
    // custom callbacks store all four as one string.
    uint8_t octets[4];
};

// The two ends are inclusive of equality: low may equal high, as in the default of 0 and 0, but
// may not exceed it.
struct Range {
    int32_t low;
    int32_t high;
};

// Stored as a JSON object of its own, {"x": 7}, which the raw callbacks build and read themselves.
struct Blob {
    int32_t x;
};

// The underlying types differ in width on purpose of the descriptors, which take the size as a
// field: two bytes for Mode, one for Kind. The numbers are also indexes into the name arrays, so
// both must change together.
enum Mode : uint16_t { ModeDhcp = 0, ModeStatic = 1 };
enum Kind : uint8_t { KindNone = 0, KindTimer = 1 };

// The tag decides whether minutes counts. With KindNone no descriptor covers minutes, so its value
// is neither checked nor stored.
struct Plan {
    Kind kind;
    int32_t minutes;  // the timer variant
};

// Tests compare whole records with memcmp, so padding and unused bytes count as much as the
// members do. Records must therefore start from zeroed_device().
struct Device {
    bool enabled;
    int32_t level;
    float gain;
    char name[8];
    Mode mode;
    Address address;
    Range range;
    Blob raw;
    Plan plan;
};

// Both ends are allowed, so 11 is the first value above the range that is refused.
bool level_is_valid(const SettingProviderSetting*, int32_t value) { return value >= 0 && value <= 10; }
// Zero passes and negative values fail. NaN fails too, because comparing it with 0 gives false.
bool gain_is_valid(const SettingProviderSetting*, float value) { return value >= 0.0f; }
// Looks at the first character alone, so an empty string passes: its first character is the
// terminator.
bool name_is_valid(const SettingProviderSetting*, const char* value) { return value[0] != '#'; }

bool address_serialize(const SettingProviderSetting*, const void* value, DexiString* out) {
    const auto* a = static_cast<const Address*>(value);
    dexi_string_printf(out, "%u.%u.%u.%u", a->octets[0], a->octets[1], a->octets[2], a->octets[3]);
    return true;
}

bool address_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) {
        return false;
    }
    auto* a = static_cast<Address*>(value);
    for (int i = 0; i < 4; ++i) {
        // The limit has to be tested before the cast, which would otherwise wrap 300 to 44.
        if (parts[i] > 255) return false;
        a->octets[i] = static_cast<uint8_t>(parts[i]);
    }
    return true;
}

// A rule between two members can't be checked on either one, so it sits on the struct. When it
// fails, both ends fall back together: {5, 1} becomes {0, 0}, not a mix of stored and default
// values.
bool range_is_valid(const SettingProviderSetting*, const void* value) {
    const auto* range = static_cast<const Range*>(value);
    return range->low <= range->high;
}

bool blob_serialize(const SettingProviderSetting*, const void* value, cJSON* out) {
    // The caller supplies the object and keeps ownership of it; this callback just adds its key.
    cJSON_AddNumberToObject(out, "x", static_cast<const Blob*>(value)->x);
    return true;
}

bool blob_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    // Needs no separate check that item is an object. For a plain number such as 5 the lookup
    // finds no child and returns null, which cJSON_IsNumber reports as false.
    const cJSON* x = cJSON_GetObjectItemCaseSensitive(item, "x");
    if (!cJSON_IsNumber(x)) return false;
    static_cast<Blob*>(value)->x = x->valueint;
    return true;
}

// Zero is refused, so a zeroed Plan whose kind is set to KindTimer is invalid until minutes is
// filled in.
bool minutes_is_valid(const SettingProviderSetting*, int32_t value) { return value > 0; }

const SettingProviderBoolInterface kEnabled{true};
const SettingProviderIntInterface kLevel{level_is_valid, 5};
// Shared by low and high. It has no validator because the one limit on them concerns the pair and
// is checked by range_is_valid.
const SettingProviderIntInterface kRangeEnd{nullptr, 0};
const SettingProviderFloatInterface kGain{gain_is_valid, 1.5f};
// The size counts the terminator: with eight bytes the longest name is seven characters.
const SettingProviderStringInterface kName{name_is_valid, "desk", sizeof(Device::name)};
const char* const kModeNames[] = {"dhcp", "static"};
// The descriptor points at the default instead of holding it, so this object must have the same
// width as the member. Being non-zero, it also differs from a zeroed record, which exposes a load
// that never writes mode.
const Mode kModeDefault = ModeStatic;
const SettingProviderEnumInterface kMode{kModeNames, 2, sizeof(Mode), &kModeDefault};
const Address kAddressDefault{{192, 168, 1, 1}};
const SettingProviderCustomInterface kAddress{nullptr, address_serialize, address_deserialize,
                                              &kAddressDefault, sizeof(Address)};
// Offsets count from the start of Range, not of Device; the place of the range within the device
// is given by its entry in kDeviceMembers.
const SettingProviderSetting kRangeMembers[] = {
    {"low", &kRangeEnd, nullptr, offsetof(Range, low), SettingProviderSettingTypeInt},
    {"high", &kRangeEnd, nullptr, offsetof(Range, high), SettingProviderSettingTypeInt},
};
// The 2 is the length of kRangeMembers and must follow it when a member is added.
const SettingProviderStructInterface kRange{range_is_valid, kRangeMembers, 2};
const Blob kBlobDefault{7};
const SettingProviderRawInterface kRaw{nullptr, blob_serialize, blob_deserialize, &kBlobDefault,
                                       sizeof(Blob)};
const char* const kKindNames[] = {"none", "timer"};
const Kind kKindDefault = KindNone;
const SettingProviderEnumInterface kKind{kKindNames, 2, sizeof(Kind), &kKindDefault};
// The tag is an ordinary enum setting with its own key and default, so an unknown kind is repaired
// like any other enum. Its offset counts from the start of Plan.
const SettingProviderSetting kKindSetting{"kind", &kKind, nullptr, offsetof(Plan, kind),
                                          SettingProviderSettingTypeEnum};
const SettingProviderIntInterface kMinutes{minutes_is_valid, 25};
const SettingProviderSetting kTimerMembers[] = {
    {"minutes", &kMinutes, nullptr, offsetof(Plan, minutes), SettingProviderSettingTypeInt},
};
// No members: a plan of kind "none" stores its tag and nothing else.
const SettingProviderStructInterface kNoneVariant{nullptr, nullptr, 0};
const SettingProviderStructInterface kTimerVariant{nullptr, kTimerMembers, 1};
// Indexed by the tag value, so the order must match Kind: entry 0 for KindNone, entry 1 for
// KindTimer. The entries have no name and an offset of 0, since the offsets of the variant's
// members already count from the start of Plan.
const SettingProviderSetting kPlanVariants[] = {
    {nullptr, &kNoneVariant, nullptr, 0, SettingProviderSettingTypeStruct},
    {nullptr, &kTimerVariant, nullptr, 0, SettingProviderSettingTypeStruct},
};
const SettingProviderUnionInterface kPlan{&kKindSetting, kPlanVariants};

// The last entry has no name, so the union gets no object of its own: "kind" and "minutes" lie
// beside "level" and the other keys. Names here are the keys in the file, and changing one makes
// existing files look as if the member were missing.
const SettingProviderSetting kDeviceMembers[] = {
    {"enabled", &kEnabled, nullptr, offsetof(Device, enabled), SettingProviderSettingTypeBool},
    {"level", &kLevel, nullptr, offsetof(Device, level), SettingProviderSettingTypeInt},
    {"gain", &kGain, nullptr, offsetof(Device, gain), SettingProviderSettingTypeFloat},
    {"name", &kName, nullptr, offsetof(Device, name), SettingProviderSettingTypeString},
    {"mode", &kMode, nullptr, offsetof(Device, mode), SettingProviderSettingTypeEnum},
    {"address", &kAddress, nullptr, offsetof(Device, address), SettingProviderSettingTypeCustom},
    {"range", &kRange, nullptr, offsetof(Device, range), SettingProviderSettingTypeStruct},
    {"raw", &kRaw, nullptr, offsetof(Device, raw), SettingProviderSettingTypeRaw},
    {nullptr, &kPlan, nullptr, offsetof(Device, plan), SettingProviderSettingTypeUnion},
};
// The 9 must equal the number of entries in kDeviceMembers, with the union counted as one.
const SettingProviderStructInterface kDevice{nullptr, kDeviceMembers, 9};
// The root has no name because its members are the direct content of "values".
const SettingProviderSetting kDeviceRoot{nullptr, &kDevice, nullptr, 0,
                                         SettingProviderSettingTypeStruct};

// Written by hand, so it must be kept in step with the defaults in the descriptors. It has no
// "minutes" because the default kind is "none".
const char kDefaultValues[] = R"({"enabled": true, "level": 5, "gain": 1.5, "name": "desk",
    "mode": "static", "address": "192.168.1.1", "range": {"low": 0, "high": 0}, "raw": {"x": 7},
    "kind": "none"})";

// A valid file whose values all differ from the defaults, with a key no descriptor knows.
const char kStoredValues[] = R"({"enabled": false, "level": 3, "gain": 0.25, "name": "lab",
    "mode": "dhcp", "address": "10.0.0.2", "range": {"low": 1, "high": 4}, "raw": {"x": 9},
    "kind": "timer", "minutes": 50, "extra": "kept"})";

// Joins text without parsing it, so a test can also pass content that is hard to parse. The header
// is on one line while the provider writes tab-indented files, which means a rewrite by the
// provider changes the bytes even if the values stay equal.
std::string file_with(const std::string& values, int version = 1) {
    return "{\"version\": " + std::to_string(version) + ", \"values\": " + values + "}";
}

Device zeroed_device() {
    Device device;
    // memset also clears the padding, which the memcmp comparisons of whole records depend on.
    // Zero also differs from several defaults, such as level 5, so a member that was never written
    // shows up.
    std::memset(&device, 0, sizeof(device));
    return device;
}

bool load_device(Device* device, int version = 1, const SettingProviderMigration* migrations = nullptr,
                 size_t count = 0) {
    // A new provider for each load, so that what a second load sees can come from the file alone
    // and not from state kept by the first.
    SettingProvider* provider = setting_provider_alloc(kPath, version, migrations, count);
    const bool ok = setting_provider_load(provider, &kDeviceRoot, device);
    setting_provider_free(provider);
    return ok;
}

bool save_device(const Device& device) {
    // Saves at version 1, the same version that load_device expects by default, so a saved file
    // can be read back without migration.
    SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kDeviceRoot, &device);
    setting_provider_free(provider);
    return ok;
}

// The "values" object of a settings file, as JSON text.
std::string values_of(const std::string& file) {
    cJSON* root = cJSON_Parse(file.c_str());
    // If the text doesn't parse or has no "values", the lookup gives null and so does printing it,
    // and the result is an empty string.
    char* text = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root, "values"));
    // The text has to be copied before it is freed. It comes from cJSON's allocator, so it goes
    // back through cJSON_free.
    std::string values = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return values;
}

int version_of(const std::string& file) {
    cJSON* root = cJSON_Parse(file.c_str());
    const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
    // A version that is missing or not a number gives -1, which no test expects, so the comparison
    // fails with a clear value.
    const int value = cJSON_IsNumber(version) ? version->valueint : -1;
    cJSON_Delete(root);
    return value;
}

std::string repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

using SettingProviderTest = StorageTest;

TEST_F(SettingProviderTest, NoFileGivesDefaultsAndWritesThem) {
    run([](Storage* storage) {
        // Starting from zeros proves that the load filled the record: enabled is false and level 0
        // here, against defaults of true and 5.
        Device device = zeroed_device();
        EXPECT_TRUE(load_device(&device));
        EXPECT_TRUE(device.enabled);
        EXPECT_EQ(device.level, 5);
        EXPECT_FLOAT_EQ(device.gain, 1.5f);
        EXPECT_STREQ(device.name, "desk");
        EXPECT_EQ(device.mode, ModeStatic);
        EXPECT_EQ(device.address.octets[0], 192);
        EXPECT_EQ(device.raw.x, 7);
        EXPECT_EQ(device.plan.kind, KindNone);

        // Read through the resolved path although the provider was given the short one, which
        // confirms that both lead to the same file.
        const std::string file = read_file(storage, kResolvedPath);
        EXPECT_EQ(version_of(file), 1);
        EXPECT_TRUE(same_json(values_of(file), kDefaultValues)) << file;
        EXPECT_NE(file.find("\n\t\"version\""), std::string::npos) << "tab-indented: " << file;
        EXPECT_FALSE(storage_file_exists(storage, "/data/settings.json.tmp"));
    });
    EXPECT_NE(firmware_test_log().find("Failed to open file for read: \"" + std::string(kResolvedPath) + "\"."),
              std::string::npos);
}

TEST_F(SettingProviderTest, ValidCurrentFileIsReadAndLeftAlone) {
    run([](Storage* storage) {
        write_file(storage, kPath, file_with(kStoredValues));
        // The comparison at the end is on bytes, not on JSON, so it also catches a rewrite that
        // changes nothing but the layout.
        const std::string before = read_file(storage, kPath);
        Device device = zeroed_device();
        EXPECT_TRUE(load_device(&device));
        EXPECT_FALSE(device.enabled);
        EXPECT_EQ(device.level, 3);
        EXPECT_FLOAT_EQ(device.gain, 0.25f);
        EXPECT_STREQ(device.name, "lab");
        EXPECT_EQ(device.mode, ModeDhcp);
        EXPECT_EQ(device.address.octets[3], 2);
        EXPECT_EQ(device.range.high, 4);
        EXPECT_EQ(device.raw.x, 9);
        EXPECT_EQ(device.plan.kind, KindTimer);
        EXPECT_EQ(device.plan.minutes, 50);
        EXPECT_EQ(read_file(storage, kPath), before) << "nothing to repair, nothing written";
    });
}

// One member broken at a time: it falls back to its own default, every sibling keeps its stored
// value, unknown keys stay, and the file is rewritten with the repair.
TEST_F(SettingProviderTest, BrokenMemberFallsBackAlone) {
    struct Case {
        const char* name;
        const char* broken_key;
        // Null removes the key altogether, for the case of a missing member.
        const char* broken_value;  // JSON
        const char* repaired;      // JSON object of the members that the repair rewrites
        const char* log;
    };
    // The values sit at or past a limit: 11 is one above the highest level, 3000000000 exceeds the
    // 32-bit maximum of 2147483647, and "8 bytes!" has eight characters and needs nine bytes with
    // its terminator. For "range", a bad member resets just that member, giving {0, 4}, while a
    // bad pair or a wrong type resets both to {0, 0}.
    const Case cases[] = {
        {"bool of wrong type", "enabled", "\"yes\"", R"({"enabled": true})",
         "Failed to load \"enabled\" as bool."},
        {"int rejected", "level", "11", R"({"level": 5})", "Invalid \"level\" int value: \"11\"."},
        {"int beyond 32 bits", "level", "3000000000", R"({"level": 5})", "Invalid \"level\" int value"},
        {"missing int", "level", nullptr, R"({"level": 5})", "Failed to load \"level\" as int."},
        {"float rejected", "gain", "-1", R"({"gain": 1.5})", "Invalid \"gain\" float value: \"-1.00\"."},
        {"string too long", "name", "\"8 bytes!\"", R"({"name": "desk"})",
         "Invalid \"name\" string value: \"8 bytes!\"."},
        {"string rejected", "name", "\"#lab\"", R"({"name": "desk"})", "Invalid \"name\" string value"},
        {"enum not in the map", "mode", "\"pppoe\"", R"({"mode": "static"})",
         "Invalid \"mode\" enum value: \"pppoe\"."},
        {"custom refused", "address", "\"300.1.1.1\"", R"({"address": "192.168.1.1"})",
         "Invalid \"address\" custom value."},
        {"struct rejected whole", "range", R"({"low": 5, "high": 1})", R"({"range": {"low": 0, "high": 0}})",
         "Invalid \"range\" struct value."},
        {"struct member", "range", R"({"low": "x", "high": 4})", R"({"range": {"low": 0, "high": 4}})",
         "Failed to load \"low\" as int."},
        {"struct of wrong type", "range", "[1, 4]", R"({"range": {"low": 0, "high": 0}})",
         "Failed to load \"range\" as struct."},
        {"raw refused", "raw", "5", R"({"raw": {"x": 7}})", "Invalid \"raw\" raw value."},
        {"union tag unknown", "kind", "\"alarm\"", R"({"kind": "none"})", "Invalid \"kind\" enum value"},
        {"union variant member", "minutes", "0", R"({"minutes": 25})", "Invalid \"minutes\" int value: \"0\"."},
    };
    struct Outcome {
        // Starts at the opposite of what is expected, so a case that never ran can't pass.
        bool loaded = false;
        std::string file;
        std::string expected;
        bool same_record = false;
        std::string file_after_reload;
        std::string log;
    };
    // Sized before the run, so the reference taken to each element stays valid while the cases are
    // filled in.
    std::vector<Outcome> outcomes(std::size(cases));
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            Outcome& outcome = outcomes[i];
            // Without this, a message from an earlier case could satisfy the log check of a later
            // one.
            firmware_test_log_clear();
            cJSON* values = cJSON_Parse(kStoredValues);
            // The old entry must go first, because adding a key to a cJSON object doesn't replace
            // one of the same name. The file would then hold both, and the first, still valid,
            // would be used.
            cJSON_DeleteItemFromObjectCaseSensitive(values, c.broken_key);
            if (c.broken_value) cJSON_AddItemToObject(values, c.broken_key, cJSON_Parse(c.broken_value));
            char* broken = cJSON_PrintUnformatted(values);
            write_file(storage, kPath, file_with(broken));
            cJSON_free(broken);
            cJSON_Delete(values);

            Device device = zeroed_device();
            outcome.loaded = load_device(&device);
            outcome.file = read_file(storage, kPath);

            // The stored values with the repaired members put back as defaults.
            cJSON* expected = cJSON_Parse(kStoredValues);
            cJSON* repaired = cJSON_Parse(c.repaired);
            // Each repaired key replaces the stored one and the rest stays. For the unknown tag
            // "alarm" the expected file has kind "none" and still "minutes": 50, which the none
            // variant doesn't know and the repair therefore keeps like "extra".
            for (cJSON* item = repaired->child; item; item = item->next) {
                cJSON_DeleteItemFromObjectCaseSensitive(expected, item->string);
                // A copy is needed because item still belongs to the repaired tree. Moving it
                // would break the walk over its siblings and have both trees free it.
                cJSON_AddItemToObject(expected, item->string, cJSON_Duplicate(item, true));
            }
            char* expected_text = cJSON_PrintUnformatted(expected);
            outcome.expected = expected_text;
            cJSON_free(expected_text);
            cJSON_Delete(expected);
            cJSON_Delete(repaired);

            // The record holds exactly what the repaired file holds.
            Device reloaded = zeroed_device();
            // The second load reads the repaired file into a fresh record. It must give the same
            // bytes and leave the file as it is.
            load_device(&reloaded);
            outcome.same_record = std::memcmp(&device, &reloaded, sizeof(Device)) == 0;
            outcome.file_after_reload = read_file(storage, kPath);
            outcome.log = firmware_test_log();
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome& outcome = outcomes[i];
        EXPECT_TRUE(outcome.loaded);
        EXPECT_TRUE(same_json(values_of(outcome.file), outcome.expected))
            << "file: " << values_of(outcome.file) << "\nexpected: " << outcome.expected;
        EXPECT_TRUE(outcome.same_record);
        EXPECT_EQ(outcome.file_after_reload, outcome.file) << "a repaired file needs no second repair";
        EXPECT_NE(outcome.log.find(cases[i].log), std::string::npos) << outcome.log;
    }
}

TEST_F(SettingProviderTest, BrokenFilesAreReplacedByDefaults) {
    struct Case {
        const char* name;
        std::string content;
        const char* log;
    };
    // Here the fault concerns the file as a whole, so no stored value survives. The newer version
    // holds valid values, yet level must come back as 5 and not as the stored 3. The large array
    // is valid JSON of about 32 KiB with 16385 numbers, so it fails for its size and not for its
    // syntax.
    const Case cases[] = {
        {"empty file", "", "File is empty: \"/ext/apps_data/test/settings.json\"."},
        {"not JSON", "{\"version\": 1, \"values\": {", "Missing or invalid JSON root object."},
        {"root not an object", "[1, 2]", "Missing or invalid JSON root object."},
        {"version missing", "{\"values\": {}}", "Missing or invalid \"version\" field."},
        {"version not a number", "{\"version\": \"1\", \"values\": {}}", "Missing or invalid \"version\" field."},
        {"values not an object", "{\"version\": 1, \"values\": []}", "Missing or invalid \"values\" field."},
        {"newer version", file_with(kStoredValues, 2), "Stored version: v2 is newer than supported: v.1."},
        // Files that would not fit the device as a tree, or would recurse too deep to parse.
        {"one large array", file_with("{\"level\": [0" + repeated(",0", 16 * 1024) + "]}"),
         "Failed to parse file: \"/ext/apps_data/test/settings.json\" (too large for memory)."},
        {"nested too deep", file_with("{\"level\": " + repeated("[", 80) + repeated("]", 80) + "}"),
         "(nested too deep)."},
        {"text after the document", file_with(kStoredValues) + " xyz", "(text after the document)."},
    };
    struct Outcome {
        bool loaded = false;
        Device device;
        std::string file;
        std::string log;
    };
    std::vector<Outcome> outcomes(std::size(cases));
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            firmware_test_log_clear();
            write_file(storage, kPath, cases[i].content);
            // The record is zeroed before each load, so the defaults checked below must come from
            // the load.
            outcomes[i].device = zeroed_device();
            outcomes[i].loaded = load_device(&outcomes[i].device);
            outcomes[i].file = read_file(storage, kPath);
            outcomes[i].log = firmware_test_log();
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome& outcome = outcomes[i];
        EXPECT_TRUE(outcome.loaded);
        EXPECT_EQ(outcome.device.level, 5);
        EXPECT_STREQ(outcome.device.name, "desk");
        EXPECT_EQ(version_of(outcome.file), 1);
        EXPECT_TRUE(same_json(values_of(outcome.file), kDefaultValues)) << outcome.file;
        EXPECT_NE(outcome.log.find(cases[i].log), std::string::npos) << outcome.log;
    }
}

// A key twice in the file: the first is the one in use, and a repair writes only that one.
TEST_F(SettingProviderTest, ARepairWritesADuplicateKeyOnce) {
    run([](Storage* storage) {
        write_file(storage, kPath,
                   file_with(R"({"level": 3, "enabled": "yes", "range": {"low": 1, "low": 2, "high": 4}, "level": 9})"));
        Device device = zeroed_device();
        EXPECT_TRUE(load_device(&device));
        EXPECT_EQ(device.level, 3);
        EXPECT_EQ(device.range.low, 1);
        const std::string file = read_file(storage, kPath);
        for (const char* key : {"\"level\"", "\"low\""}) {
            const size_t first = file.find(key);
            ASSERT_NE(first, std::string::npos) << file;
            // The search resumes one character after the first hit, so it finds a second
            // occurrence wherever it lies, nested objects included.
            EXPECT_EQ(file.find(key, first + 1), std::string::npos) << key << " twice in\n" << file;
        }
    });
}

TEST_F(SettingProviderTest, SaveWritesTheRecordAndDropsUnknownKeys) {
    run([](Storage* storage) {
        write_file(storage, kPath, file_with(kStoredValues));
        Device device = zeroed_device();
        ASSERT_TRUE(load_device(&device));
        device.level = 9;
        std::strcpy(device.name, "7 bytes");  // max_size - 1 fits
        // A save builds the values from the record alone, so "extra" disappears. A repair during a
        // load, by contrast, keeps it.
        ASSERT_TRUE(save_device(device));

        const std::string file = read_file(storage, kPath);
        EXPECT_EQ(file.find("extra"), std::string::npos) << file;
        Device reloaded = zeroed_device();
        ASSERT_TRUE(load_device(&reloaded));
        // The new name fills all eight bytes with its terminator, so no remains of the old name
        // can make the records differ.
        EXPECT_EQ(std::memcmp(&device, &reloaded, sizeof(Device)), 0);
        EXPECT_FALSE(storage_file_exists(storage, "/data/settings.json.tmp"));
    });
}

TEST_F(SettingProviderTest, RejectedSaveLeavesTheFileByteIdentical) {
    struct Case {
        const char* name;
        // Breaks one rule in a record that was just loaded and is otherwise valid, so a refusal
        // can be traced to that change.
        void (*spoil)(Device*);
        const char* log;
    };
    // The string case copies eight characters and leaves no terminator in the array. The struct
    // case has low above high, 3 and 1. The last case has a valid tag and breaks the rule of the
    // variant it selects, since minutes must be above zero.
    const Case cases[] = {
        {"int", [](Device* d) { d->level = 11; }, "Invalid \"level\" int save attempt with value: \"11\"."},
        {"float", [](Device* d) { d->gain = -2.0f; }, "Invalid \"gain\" float save attempt with value: \"-2.00\"."},
        {"string without room for its end", [](Device* d) { std::memcpy(d->name, "8 bytes!", 8); },
         "Invalid \"name\" string save attempt with value: \"8 bytes!\"."},
        {"enum", [](Device* d) { d->mode = static_cast<Mode>(2); }, "Invalid \"mode\" enum save attempt with value: \"2\"."},
        {"struct", [](Device* d) { d->range = {3, 1}; }, "Invalid \"range\" struct save attempt."},
        {"union tag", [](Device* d) { d->plan.kind = static_cast<Kind>(5); }, "Invalid \"kind\" enum save attempt"},
        {"union variant", [](Device* d) { d->plan = {KindTimer, 0}; }, "Invalid \"minutes\" int save attempt"},
    };
    struct Outcome {
        // Both flags start as true because each case must turn them to false.
        bool valid = true;
        bool saved = true;
        std::string before;
        std::string after;
        std::string log;
    };
    std::vector<Outcome> outcomes(std::size(cases));
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            Outcome& outcome = outcomes[i];
            write_file(storage, kPath, file_with(kStoredValues));
            outcome.before = read_file(storage, kPath);
            Device device = zeroed_device();
            load_device(&device);
            cases[i].spoil(&device);
            // Cleared after the load, so the log holds what validation and the save reported and
            // nothing from reading the file.
            firmware_test_log_clear();
            // Validation and saving must agree: a record that one refuses is refused by the other.
            outcome.valid = setting_provider_validate(&kDeviceRoot, &device);
            outcome.saved = save_device(device);
            outcome.after = read_file(storage, kPath);
            outcome.log = firmware_test_log();
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome& outcome = outcomes[i];
        EXPECT_FALSE(outcome.valid);
        EXPECT_FALSE(outcome.saved);
        // Equal bytes mean that the refusal came before the file was touched, or at least left no
        // trace in it.
        EXPECT_EQ(outcome.after, outcome.before);
        EXPECT_NE(outcome.log.find(cases[i].log), std::string::npos) << outcome.log;
    }
}

TEST_F(SettingProviderTest, ResetWritesDefaultsWithOrWithoutARecord) {
    run([](Storage* storage) {
        write_file(storage, kPath, file_with(kStoredValues));
        SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
        // Without a record the defaults go to the file alone.
        EXPECT_TRUE(setting_provider_reset(provider, &kDeviceRoot, nullptr));
        EXPECT_TRUE(same_json(values_of(read_file(storage, kPath)), kDefaultValues));

        // The stored values are put back, otherwise the file would already hold the defaults and
        // the second reset would prove nothing about it.
        write_file(storage, kPath, file_with(kStoredValues));
        Device device = zeroed_device();
        device.level = 9;
        EXPECT_TRUE(setting_provider_reset(provider, &kDeviceRoot, &device));
        // With a record, the same reset also overwrites what the caller had in it, here the 9.
        EXPECT_EQ(device.level, 5);
        EXPECT_TRUE(setting_provider_validate(&kDeviceRoot, &device));
        EXPECT_TRUE(same_json(values_of(read_file(storage, kPath)), kDefaultValues));
        setting_provider_free(provider);
    });
}

// ---- Migrations --------------------------------------------------------------------------------

// Version 1 kept {"date": bool}; version 2 renamed it to "show_date"; version 3 added "seconds".
struct ClockV2 {
    bool show_date;
};
struct ClockV3 {
    bool show_date;
    int32_t seconds;
};

const SettingProviderBoolInterface kFalse{false};
const SettingProviderIntInterface kSeconds{nullptr, 30};
// The single member has offset 0, so a plain bool can serve as the version 1 record without a
// struct around it.
const SettingProviderSetting kV1Members[] = {{"date", &kFalse, nullptr, 0, SettingProviderSettingTypeBool}};
const SettingProviderStructInterface kV1{nullptr, kV1Members, 1};
const SettingProviderSetting kV1Root{nullptr, &kV1, nullptr, 0, SettingProviderSettingTypeStruct};
const SettingProviderSetting kV2Members[] = {
    {"show_date", &kFalse, nullptr, offsetof(ClockV2, show_date), SettingProviderSettingTypeBool}};
const SettingProviderStructInterface kV2{nullptr, kV2Members, 1};
const SettingProviderSetting kV2Root{nullptr, &kV2, nullptr, 0, SettingProviderSettingTypeStruct};
const SettingProviderSetting kV3Members[] = {
    {"show_date", &kFalse, nullptr, offsetof(ClockV3, show_date), SettingProviderSettingTypeBool},
    {"seconds", &kSeconds, nullptr, offsetof(ClockV3, seconds), SettingProviderSettingTypeInt}};
const SettingProviderStructInterface kV3{nullptr, kV3Members, 2};
const SettingProviderSetting kV3Root{nullptr, &kV3, nullptr, 0, SettingProviderSettingTypeStruct};

// A step reads with the descriptor of the old version and saves with that of the new one, using
// the provider that is being loaded. It carries the value from "date" to "show_date" and leaves
// the file in the layout that the next step reads.
bool migrate_to_v2(SettingProvider* provider) {
    bool date = false;
    if (!setting_provider_load(provider, &kV1Root, &date)) return false;
    const ClockV2 next{date};
    return setting_provider_save(provider, &kV2Root, &next);
}

bool migrate_to_v3(SettingProvider* provider) {
    ClockV2 old{};
    if (!setting_provider_load(provider, &kV2Root, &old)) return false;
    // 45 differs from the descriptor's default of 30, so a migrated file can be told from one
    // replaced by defaults.
    const ClockV3 next{old.show_date, 45};
    return setting_provider_save(provider, &kV3Root, &next);
}

// Reports failure without touching the file, which at that point still holds the result of the
// step before.
bool migration_refused(SettingProvider*) { return false; }

bool load_clock(ClockV3* clock, const SettingProviderMigration* migrations, size_t count) {
    // The supported version is 3, so a version 1 file needs two steps, to 2 and then to 3.
    SettingProvider* provider = setting_provider_alloc(kPath, 3, migrations, count);
    const bool ok = setting_provider_load(provider, &kV3Root, clock);
    setting_provider_free(provider);
    return ok;
}

TEST_F(SettingProviderTest, OlderFileIsMigratedStepByStep) {
    // Listed out of order: each step is found by its target version.
    const SettingProviderMigration migrations[] = {{3, migrate_to_v3}, {2, migrate_to_v2}};
    run([&](Storage* storage) {
        // "extra" doesn't survive, as each step saves just the members of its descriptor; the
        // final check expects the two version 3 keys and no others.
        write_file(storage, kPath, file_with(R"({"date": true, "extra": 1})"));
        ClockV3 clock{false, 0};
        EXPECT_TRUE(load_clock(&clock, migrations, 2));
        EXPECT_TRUE(clock.show_date);
        EXPECT_EQ(clock.seconds, 45);
        const std::string file = read_file(storage, kPath);
        EXPECT_EQ(version_of(file), 3);
        EXPECT_TRUE(same_json(values_of(file), R"({"show_date": true, "seconds": 45})")) << file;
    });
    const std::string log = firmware_test_log();
    EXPECT_NE(log.find("Migrating from: v.1 to: v.2..."), std::string::npos);
    EXPECT_NE(log.find("Migrating from: v.2 to: v.3..."), std::string::npos);
}

TEST_F(SettingProviderTest, UnmigratableFileIsReplacedByDefaults) {
    struct Case {
        const char* name;
        std::vector<SettingProviderMigration> migrations;
        const char* log;
    };
    // A gap isn't skipped: having the step to 3 doesn't help when the step to 2 is missing. In the
    // refused case the step to 2 has already succeeded with show_date true, yet the result must be
    // the default false, so a half-finished migration isn't kept.
    const Case cases[] = {
        {"missing step", {{3, migrate_to_v3}}, "Missing migration from: v.1 to: v.2."},
        {"refused step", {{2, migrate_to_v2}, {3, migration_refused}}, "Migration from: v.2 to: v.3 failed."},
    };
    struct Outcome {
        bool loaded = false;
        // Opposite to the defaults of false and 30, so both members must be written by the load.
        ClockV3 clock{true, 0};
        std::string file;
        std::string log;
    };
    std::vector<Outcome> outcomes(std::size(cases));
    run([&](Storage* storage) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            Outcome& outcome = outcomes[i];
            firmware_test_log_clear();
            write_file(storage, kPath, file_with(R"({"date": true})"));
            outcome.loaded = load_clock(&outcome.clock, cases[i].migrations.data(), cases[i].migrations.size());
            outcome.file = read_file(storage, kPath);
            outcome.log = firmware_test_log();
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome& outcome = outcomes[i];
        EXPECT_TRUE(outcome.loaded);
        EXPECT_FALSE(outcome.clock.show_date);
        EXPECT_EQ(outcome.clock.seconds, 30);
        EXPECT_EQ(version_of(outcome.file), 3);
        EXPECT_TRUE(same_json(values_of(outcome.file), R"({"show_date": false, "seconds": 30})")) << outcome.file;
        EXPECT_NE(outcome.log.find(cases[i].log), std::string::npos) << outcome.log;
    }
}

// ---- A reset during a save ---------------------------------------------------------------------

// The first file closed after the save starts is the last moment before the new content would
// become the file: the device resets right there.
void reset_on_file_close(const void* message, void*) {
    if (static_cast<const StorageEvent*>(message)->type == StorageEventTypeFileClose) {
        dexi_hal_cortex_system_reset();
    }
}

// One scenario per process: the death test's child lays out the old file and is reset during the
// save; the parent then starts the device again on the same data folder.
TEST_F(SettingProviderTest, ResetDuringSaveLeavesTheOldFile) {
    const std::string before = file_with(kStoredValues);
    // The statement runs in a child process, so changes to its memory are lost to the parent and
    // what remains is the data folder. A save that returned normally would end with another status
    // and fail the test.
    EXPECT_EXIT(run([&](Storage* storage) {
                    write_file(storage, kPath, before);
                    Device device = zeroed_device();
                    load_device(&device);
                    device.level = 1;
                    // Subscribed after the setup and the load, because a file closed by either of
                    // them would otherwise trigger the reset before the save begins.
                    dexi_pubsub_subscribe(storage_get_pubsub(storage), reset_on_file_close, nullptr);
                    save_device(device);
                }),
                testing::ExitedWithCode(kExitStatusReset), "");

    std::string after_reset;
    bool temporary_left = false;
    Device device = zeroed_device();
    bool saved = false;
    Device reloaded = zeroed_device();
    // Starts as true so that the check for its removal depends on the run having set it.
    bool temporary_after_save = true;
    run([&](Storage* storage) {
        // Read before the load, which is allowed to rewrite the file and could hide damage left by
        // the reset.
        after_reset = read_file(storage, kPath);
        temporary_left = storage_file_exists(storage, "/data/settings.json.tmp");
        load_device(&device);
        // The next save goes through despite the leftover temporary file.
        Device changed = device;
        // Valid and different from the stored 3, so reading 1 back shows that this save reached
        // the file.
        changed.level = 1;
        saved = save_device(changed);
        load_device(&reloaded);
        temporary_after_save = storage_file_exists(storage, "/data/settings.json.tmp");
    });
    EXPECT_EQ(after_reset, before) << "the old file is whole";
    EXPECT_TRUE(temporary_left) << "the reset came after the new content was written";
    EXPECT_EQ(device.level, 3);
    // A load that replaced a damaged file by defaults or repaired a member could still look
    // normal; the log shows that no member had to fall back.
    EXPECT_EQ(firmware_test_log().find("Failed to load"), std::string::npos) << firmware_test_log();
    EXPECT_TRUE(saved);
    EXPECT_EQ(reloaded.level, 1);
    EXPECT_FALSE(temporary_after_save);
}

// ---- Broken descriptors ------------------------------------------------------------------------

TEST_F(SettingProviderTest, BrokenDescriptorsStopTheSystem) {
    // Structs and unions may go without a name, but an int needs one as its key.
    static const SettingProviderSetting kUnnamedInt{nullptr, &kLevel, nullptr, 0,
                                                    SettingProviderSettingTypeInt};
    // The count says two names but the second is null. The zeroed record selects the first, so the
    // value itself is fine and the fault lies in the map.
    static const char* const kHoleyMap[] = {"a", nullptr};
    static const uint8_t kZero = 0;
    static const SettingProviderEnumInterface kHoley{kHoleyMap, 2, 1, &kZero};
    static const SettingProviderSetting kHoleyEnum{"e", &kHoley, nullptr, 0,
                                                   SettingProviderSettingTypeEnum};
    // The name array and default are valid ones; the size of five bytes matches no integer type.
    static const SettingProviderEnumInterface kWide{kModeNames, 2, 5, &kModeDefault};
    static const SettingProviderSetting kWideEnum{"e", &kWide, nullptr, 0,
                                                  SettingProviderSettingTypeEnum};
    static const SettingProviderSetting kNoInterface{"x", nullptr, nullptr, 0,
                                                     SettingProviderSettingTypeBool};
    // Paired with a valid bool interface, so the type is what must stop the system.
    static const SettingProviderSetting kBadType{"x", &kEnabled, nullptr, 0,
                                                 static_cast<SettingProviderSettingType>(9)};
    const SettingProviderSetting* broken[] = {&kUnnamedInt, &kHoleyEnum, &kWideEnum, &kNoInterface,
                                              &kBadType};
    for (const SettingProviderSetting* setting : broken) {
        // A halt ends the process, so each descriptor gets a child of its own and the loop can go
        // on to the next.
        EXPECT_EXIT(run([setting](Storage*) {
                        // Zeros suit the descriptors where a value could be read, such as level 0
                        // within 0 to 10, so the halt can't be mistaken for a rejected value.
                        uint8_t record[16] = {};
                        setting_provider_validate(setting, record);
                    }),
                    testing::ExitedWithCode(kExitStatusHalt), "");
    }
    // Versions start at 1, so allocating with 0 must halt before any file is involved.
    EXPECT_EXIT(run([](Storage*) { setting_provider_alloc(kPath, 0, nullptr, 0); }),
                testing::ExitedWithCode(kExitStatusHalt), "");
}

}  // namespace
