// Profile and snapshot documents against fixed texts (key order and compactness byte for byte),
// what a reader refuses or repairs, and the validity rules as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware_test.h"
#include "kuvo_timer/kuvo_timer_json.h"
#include "kuvo_timer_scenario.h"

namespace {

// The 36 characters of a valid card id, in groups of 8-4-4-4-12 hexadecimal digits with dashes
// between them.
constexpr char kCard[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Runs on the device so that cJSON allocates from the device heap as in the firmware.
void on_device(const std::function<void()>& body) { firmware_test_run(body); }

// Takes ownership of the text and frees it. A null becomes "<null>", so a failed serialization
// shows up as a readable mismatch instead of a crash; free accepts null.
std::string take(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    free(text);
    return copy;
}

KuvoAppConfig app(const char* theme, bool smart_home, bool work_only) {
    KuvoAppConfig config{};
    // Copies at most one byte less than the field holds. The config starts out zeroed, so the last
    // byte stays a terminator even for a theme that is too long.
    strncpy(config.theme_name, theme, sizeof(config.theme_name) - 1);
    config.is_smart_home_enabled = smart_home;
    config.is_show_work_only_enabled = work_only;
    return config;
}

// A profile that is valid except for what the given config may spoil. The sort order is negative
// and the timestamp needs 41 bits, so a reader or writer that dropped the sign or cut to 32 bits
// would fail the round trip.
KuvoTimerProfile profile(KuvoTimerConfig config) {
    KuvoTimerProfile result{};
    result.app_config = app("kuvo", true, false);
    result.timer_config = config;
    result.metadata.sort_order = -1;
    strcpy(result.metadata.title, "Deep work");
    strcpy(result.metadata.card_id, kCard);
    result.timestamp_ms = 1767225600123;
    return result;
}


KuvoTimerConfig infinite_config() {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeInfinite;
    return config;
}

// The card id is written through the interval variant whatever the type. This relies on the
// variants sharing the same place for their common part, and the infinite and simple documents
// below expect to find the id there.
KuvoTimerSnapshot snapshot(KuvoTimerSnapshotType type) {
    KuvoTimerSnapshot result{};
    result.type = type;
    // A snapshot that has not started gets an id as well; its expected document has none, which
    // shows that the writer leaves it out.
    strcpy(result.interval.common.card_id, kCard);
    result.app_config = app("keep_out", true, true);
    result.timestamp_ms = 1767225601000;
    return result;
}

// ---- Round trips -------------------------------------------------------------------------------

constexpr char kAppJson[] = R"("kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true})";

// Each document is checked in both directions: record to text, text to record, and the record just
// read to text again. The last step compares all written fields at once, so only a few need checks
// of their own.
TEST(KuvoTimerDocuments, ProfilesOfEveryModeRoundTripByteForByte) {
    struct Case {
        const char* name;
        KuvoTimerConfig config;
        // Only the part that differs between modes; the rest of the document is the same for each
        // case and is put together in the loop.
        std::string timer_settings;
    };
    const Case cases[] = {
        {"infinite", infinite_config(), R"({"type":"INFINITE"})"},
        {"simple", simple_config(1500000), R"({"type":"SIMPLE","total_time_ms":1500000})"},
        {"interval", interval_config(1200000, 300000, 3, true),
         R"({"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
         R"("interval_work_cycles_count":3,"is_autostart_enabled":true})"},
    };
    // Serializing and parsing both happen inside on_device, because both use the device heap.
    on_device([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The order of the pieces is the order of the keys the writer has to produce. The
            // comparison is on plain text, so even a moved key or an added space fails.
            const std::string document = std::string(R"({"sort_order":-1,"title":"Deep work","id":")") + kCard +
                                         R"(","timer_settings":)" + c.timer_settings + "," + kAppJson +
                                         R"(,"profile_timestamp_ms":1767225600123})";
            const KuvoTimerProfile written = profile(c.config);
            EXPECT_EQ(take(kuvo_timer_profile_serialize(&written)), document);

            KuvoTimerProfile read{};
            // Passes data and size, as the service does with an MQTT message, and not a terminated
            // string.
            ASSERT_TRUE(kuvo_timer_profile_deserialize(&read, document.data(), document.size()));
            EXPECT_EQ(read.timer_config.mode, c.config.mode);
            EXPECT_EQ(read.timestamp_ms, 1767225600123);
            EXPECT_TRUE(kuvo_timer_profile_is_valid(&read));
            EXPECT_EQ(take(kuvo_timer_profile_serialize(&read)), document);
        }
    });
}

// The same two-way check for snapshots. The types differ in their keys: a stop has only its type
// and app settings, a run adds the card id and pause flag, and simple and interval add their
// times.
TEST(KuvoTimerDocuments, SnapshotsOfEveryTypeRoundTripByteForByte) {
    constexpr char kKeepOut[] = R"("kuvo_bar_settings":{"theme":"keep_out","show_work_phase_only":true,"trigger_smart_home":true})";
    // Starts with the card id and ends with a comma, so it fits between the type and whatever
    // follows in each kind of run.
    const std::string common = std::string(R"("card_id":")") + kCard + R"(","is_paused":true,)";
    KuvoTimerSnapshot not_started = snapshot(KuvoTimerSnapshotTypeNotStarted);
    KuvoTimerSnapshot infinite = snapshot(KuvoTimerSnapshotTypeInfinite);
    infinite.infinite.common.is_paused = true;
    KuvoTimerSnapshot simple = snapshot(KuvoTimerSnapshotTypeSimple);
    simple.simple.common.is_paused = true;
    simple.simple.time_left_ms = 61000;
    KuvoTimerSnapshot interval = snapshot(KuvoTimerSnapshotTypeInterval);
    interval.interval.common.is_paused = true;
    // Index, total and time left, in that order: interval 3 is the second rest, 300 s long with
    // 120 s to go. The three values differ, so swapped fields would show in the text.
    interval.interval.state = {3, 300000, 120000};
    // A snapshot holds just the interval part of a configuration, yet its document writes the
    // "INTERVAL" type again inside interval_settings.
    interval.interval.config = interval_config(1200000, 300000, 4, false).interval;
    struct Case {
        const char* name;
        const KuvoTimerSnapshot* record;
        std::string body;
    };
    const Case cases[] = {
        {"not started", &not_started, R"({"type":"NOT_STARTED",)" + std::string(kKeepOut) + "}"},
        {"infinite", &infinite, R"({"type":"INFINITE",)" + common + kKeepOut + "}"},
        {"simple", &simple, R"({"type":"SIMPLE",)" + common + R"("time_left_ms":61000,)" + kKeepOut + "}"},
        {"interval", &interval,
         R"({"type":"INTERVAL",)" + common +
             R"("current_interval":3,"current_interval_time_total_ms":300000,"current_interval_time_left_ms":120000,)"
             R"("interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
             R"("interval_work_cycles_count":4,"is_autostart_enabled":false},)" +
             kKeepOut + "}"},
    };
    on_device([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The timestamp stands outside the snapshot object, next to it, while a profile keeps
            // its timestamp among its own keys.
            const std::string document = R"({"snapshot":)" + c.body + R"(,"snapshot_timestamp_ms":1767225601000})";
            EXPECT_EQ(take(kuvo_timer_snapshot_serialize(c.record)), document);
            KuvoTimerSnapshot read{};
            ASSERT_TRUE(kuvo_timer_snapshot_deserialize(&read, document.data(), document.size()));
            EXPECT_EQ(read.type, c.record->type);
            EXPECT_EQ(read.timestamp_ms, c.record->timestamp_ms);
            EXPECT_EQ(take(kuvo_timer_snapshot_serialize(&read)), document);
        }
    });
}

// ---- What readers take and refuse --------------------------------------------------------------

std::string profile_document(const std::string& app_part, const std::string& id = kCard,
                             const std::string& timer = R"({"type":"INFINITE"})") {
    // The app part brings its own leading comma, so an empty string leaves the key out altogether
    // and the result is still valid JSON.
    return R"({"sort_order":2,"title":"t","id":")" + id + R"(","timer_settings":)" + timer + app_part +
           R"(,"profile_timestamp_ms":5})";
}

// App settings may be absent or null, but once present they must be an object with all its keys.
// The other keys are required, with the exact type and, for times, a value that fits 32 unsigned
// bits.
TEST(KuvoTimerDocuments, ProfileReaderRules) {
    struct Case {
        const char* name;
        std::string document;
        bool parses;
        const char* theme;  // when it parses
    };
    // In the row beyond 32 bits, 4294967296 is 2^32, one more than the field can hold; it has to
    // be refused, since a cut to 32 bits would turn it into 0. The row with text after the object
    // shows that the whole length must be used up by one document.
    const Case cases[] = {
        {"app settings missing: unset app configuration", profile_document(""), true, ""},
        {"app settings null: unset app configuration", profile_document(R"(,"kuvo_bar_settings":null)"), true, ""},
        {"app settings a string", profile_document(R"(,"kuvo_bar_settings":"kuvo")"), false, nullptr},
        {"app settings without a flag", profile_document(R"(,"kuvo_bar_settings":{"theme":"x","trigger_smart_home":true})"),
         false, nullptr},
        {"type in lower case", profile_document("", kCard, R"({"type":"infinite"})"), false, nullptr},
        {"simple without its total", profile_document("", kCard, R"({"type":"SIMPLE"})"), false, nullptr},
        {"interval autostart not a bool",
         profile_document("", kCard,
                          R"({"type":"INTERVAL","interval_work_ms":300000,"interval_rest_ms":300000,"interval_work_cycles_count":2,"is_autostart_enabled":1})"),
         false, nullptr},
        {"negative total", profile_document("", kCard, R"({"type":"SIMPLE","total_time_ms":-1})"), false, nullptr},
        {"total beyond 32 bits", profile_document("", kCard, R"({"type":"SIMPLE","total_time_ms":4294967296})"), false,
         nullptr},
        {"title missing", R"({"sort_order":2,"id":"x","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":5})",
         false, nullptr},
        {"timestamp a string", R"({"sort_order":2,"title":"t","id":"x","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":"5"})",
         false, nullptr},
        {"not an object", "[1,2]", false, nullptr},
        {"not JSON", "{\"sort_order\":", false, nullptr},
        {"empty", "", false, nullptr},
        {"text after the object", profile_document("") + " xyz", false, nullptr},
        {"nested far too deep", profile_document(R"(,"extra":)" + std::string(80, '[') + std::string(80, ']')), false,
         nullptr},
    };
    on_device([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            KuvoTimerProfile read{};
            // A marker that no document in the table contains: they use 2. If it is still 77 after
            // a refusal, the reader has not written a half-read profile into the caller's record.
            read.metadata.sort_order = 77;
            ASSERT_EQ(kuvo_timer_profile_deserialize(&read, c.document.data(), c.document.size()), c.parses);
            if (!c.parses) {
                EXPECT_EQ(read.metadata.sort_order, 77) << "a refused document leaves the record alone";
                continue;
            }
            EXPECT_STREQ(read.app_config.theme_name, c.theme);
            // The accepted rows carry no app settings, so both flags must be off and the theme
            // empty. This differs from a snapshot, whose reader fills in standard settings.
            EXPECT_FALSE(read.app_config.is_smart_home_enabled);
            EXPECT_FALSE(read.app_config.is_show_work_only_enabled);
        }

        // A long id keeps its first 36 characters, which are a valid card id here.
        const std::string long_id = profile_document(R"(,"kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true})",
                                                     std::string(kCard) + "abcd");
        KuvoTimerProfile read{};
        // The id here has 40 characters, 36 valid ones and "abcd". The reader cuts it and does not
        // refuse it; whether the remainder is a proper card id is left to
        // kuvo_timer_profile_is_valid.
        ASSERT_TRUE(kuvo_timer_profile_deserialize(&read, long_id.data(), long_id.size()));
        EXPECT_STREQ(read.metadata.card_id, kCard);
        EXPECT_TRUE(kuvo_timer_profile_is_valid(&read));

        // A text longer than its field is cut before a character, never inside one ("Ä" is two
        // bytes and would end at byte 129 of a 128-byte title).
        const std::string long_title = R"({"sort_order":2,"title":")" + std::string(127, 'a') +
                                       "\xc3\x84" + R"(","id":"x","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":5})";
        KuvoTimerProfile cut{};
        // The id "x" in this document is no valid card id, and still it parses: the profile reader
        // checks the form of the document, not the rules of the timer.
        ASSERT_TRUE(kuvo_timer_profile_deserialize(&cut, long_title.data(), long_title.size()));
        // The 127 letters leave one byte of the 128 for the terminator, so neither half of the
        // two-byte character may appear.
        EXPECT_EQ(std::string(cut.metadata.title), std::string(127, 'a'));

        // The length is explicit: what follows it is not read, and no terminator is needed.
        std::string padded = profile_document("") + "garbage";
        KuvoTimerProfile bounded{};
        // The 7 is the length of "garbage" and has to change with it. Were the extra text read,
        // the document would be refused like the one with " xyz" in the table above.
        EXPECT_TRUE(kuvo_timer_profile_deserialize(&bounded, padded.data(), padded.size() - 7));
    });
}

std::string snapshot_document(const std::string& body, const std::string& tail = R"(,"snapshot_timestamp_ms":9)") {
    // The tail holds the timestamp with its leading comma; passing an empty string gives a
    // document without one.
    return R"({"snapshot":)" + body + tail + "}";
}

// The snapshot reader is stricter about card ids than the profile reader: an id of 35 characters
// is refused here, while a profile with the id "x" is still read.
TEST(KuvoTimerDocuments, SnapshotReaderRules) {
    // The keys that each running type needs, without a comma at either end, so a row can close the
    // object right after them or add more.
    const std::string card = std::string(R"("card_id":")") + kCard + R"(","is_paused":false)";
    struct Case {
        const char* name;
        std::string document;
        bool parses;
    };
    // Most refused rows lack one thing or have it wrong, so each points at a single rule. A stop
    // parses without a card id or pause flag; the running types need both.
    const Case cases[] = {
        {"not started carries only its type", snapshot_document(R"({"type":"NOT_STARTED"})"), true},
        {"infinite without app settings", snapshot_document(R"({"type":"INFINITE",)" + card + "}"), true},
        {"card id of 35 characters",
         snapshot_document(R"({"type":"INFINITE","card_id":"0f8fad5b-d9cb-469f-a165-70867728950","is_paused":false})"), false},
        {"pause flag missing", snapshot_document(std::string(R"({"type":"INFINITE","card_id":")") + kCard + R"("})"), false},
        {"unknown type", snapshot_document(R"({"type":"PAUSED"})"), false},
        {"type missing", snapshot_document(R"({"card_id":"x"})"), false},
        {"simple without time left", snapshot_document(R"({"type":"SIMPLE",)" + card + "}"), false},
        {"interval without its settings",
         snapshot_document(R"({"type":"INTERVAL",)" + card +
                           R"(,"current_interval":1,"current_interval_time_total_ms":1,"current_interval_time_left_ms":1})"),
         false},
        {"timestamp missing", snapshot_document(R"({"type":"NOT_STARTED"})", ""), false},
        {"snapshot not an object", snapshot_document(R"("NOT_STARTED")"), false},
    };
    on_device([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            KuvoTimerSnapshot read{};
            ASSERT_EQ(kuvo_timer_snapshot_deserialize(&read, c.document.data(), c.document.size()), c.parses);
            if (c.parses) {
                // Without app settings the standard theme is used.
                EXPECT_STREQ(read.app_config.theme_name, "kuvo");
                // Smart home is on in the standard settings, so a zeroed configuration would fail
                // here. A profile without app settings, in contrast, stays unset.
                EXPECT_TRUE(read.app_config.is_smart_home_enabled);
                EXPECT_FALSE(read.app_config.is_show_work_only_enabled);
                // The 9 comes from the default tail of snapshot_document.
                EXPECT_EQ(read.timestamp_ms, 9);
            }
        }
    });
}

// ---- Validity ----------------------------------------------------------------------------------

TEST(KuvoTimerValidity, CardIdsAndThemeNames) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Letters may be of either case, but the length and the places of the dashes are fixed. The
    // fourth bad id keeps 36 characters and moves only the first dash, from offset 8 to 9, so a
    // check of length alone would let it pass.
    const Case card_ids[] = {
        {kCard, true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},    // 35 characters
        {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},  // 37 characters
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false},   // dash out of place
        {"0f8fad5g-d9cb-469f-a165-70867728950e", false},   // not hexadecimal
        {"", false},
    };
    for (const Case& c : card_ids) EXPECT_EQ(kuvo_timer_common_is_valid_card_id(c.text.c_str()), c.valid) << c.text;

    // Letters, digits, dashes and underscores are accepted, up to 64 characters in this table. A
    // dot, slash, backslash, space or a byte outside ASCII makes the name invalid, and so does an
    // empty one.
    const Case themes[] = {
        {"kuvo", true},        {"keep_out", true},     {"Focus-2_b", true},     {std::string(64, 'a'), true},
        {"", false},           {"../kuvo", false},     {"a/b", false},          {"a\\b", false},
        {"a b", false},        {"th\xc3\xa9me", false}, {".", false},
    };
    for (const Case& c : themes) EXPECT_EQ(kuvo_timer_common_is_valid_theme_name(c.text.c_str()), c.valid) << c.text;
}

TEST(KuvoTimerValidity, Profiles) {
    struct Case {
        const char* name;
        KuvoTimerConfig config;
        bool valid;
    };
    // Limits are given in minutes and passed in milliseconds: 1440 minutes are 86400000 ms and 480
    // minutes are 28800000 ms.
    constexpr uint32_t kMinute = 60000;
    // Most limits are tried from both sides: 24 h passes and one millisecond more does not, 2 and
    // 35 cycles pass while 1 and 36 do not. A rest of 5 minutes passes and one of 4 does not.
    const Case cases[] = {
        {"infinite", infinite_config(), true},
        {"simple of zero", simple_config(0), true},
        {"simple of 24 h", simple_config(1440 * kMinute), true},
        {"simple above 24 h", simple_config(1440 * kMinute + 1), false},
        {"interval of 1 cycle", interval_config(5 * kMinute, 5 * kMinute, 1, false), false},
        {"interval of 2 cycles", interval_config(5 * kMinute, 5 * kMinute, 2, false), true},
        {"interval of 35 cycles", interval_config(480 * kMinute, 480 * kMinute, 35, true), true},
        {"interval of 36 cycles", interval_config(5 * kMinute, 5 * kMinute, 36, false), false},
        {"rest of 4 minutes", interval_config(20 * kMinute, 4 * kMinute, 3, false), false},
        {"work above 8 h", interval_config(480 * kMinute + 1, 5 * kMinute, 3, false), false},
        {"unset mode", KuvoTimerConfig{KuvoTimerModeMax, {}}, false},
    };
    for (const Case& c : cases) {
        // The title, card id and app settings come from profile() and are valid, so a refusal can
        // only be due to the configuration.
        const KuvoTimerProfile checked = profile(c.config);
        EXPECT_EQ(kuvo_timer_profile_is_valid(&checked), c.valid) << c.name;
    }
    KuvoTimerProfile bad_card = profile(infinite_config());
    // Offset 8 is the first dash; the length stays 36, so only the check of the characters can
    // catch it.
    bad_card.metadata.card_id[8] = 'x';
    EXPECT_FALSE(kuvo_timer_profile_is_valid(&bad_card));
    KuvoTimerProfile bad_theme = profile(infinite_config());
    // The configuration and card id stay valid here, so this shows that a profile's theme is
    // checked by the same rule as a bare theme name.
    strcpy(bad_theme.app_config.theme_name, "../../etc");
    EXPECT_FALSE(kuvo_timer_profile_is_valid(&bad_theme));
}

// A run must pass on card id, theme, configuration and times. A stop is judged by its type alone
// as far as the theme goes, so that an odd theme cannot keep a run from being ended.
TEST(KuvoTimerValidity, Snapshots) {
    // Intervals of 5 minutes and 35 cycles, the highest count allowed, so the index limit can be
    // tried at its largest. The index, length and time left come from the row.
    auto with_interval = [](uint32_t index, uint32_t total, uint32_t left) {
        KuvoTimerSnapshot result = snapshot(KuvoTimerSnapshotTypeInterval);
        result.interval.config = interval_config(300000, 300000, 35, false).interval;
        result.interval.state = {index, total, left};
        return result;
    };
    auto with_simple = [](uint32_t left) {
        KuvoTimerSnapshot result = snapshot(KuvoTimerSnapshotTypeSimple);
        result.simple.time_left_ms = left;
        return result;
    };
    KuvoTimerSnapshot bad_card = snapshot(KuvoTimerSnapshotTypeInfinite);
    // The id keeps its length and its dashes; only the first hexadecimal digit is replaced.
    bad_card.infinite.common.card_id[0] = '-';
    KuvoTimerSnapshot bad_config = with_interval(0, 300000, 1);
    // One cycle is below the minimum of 2. Index 0 and the times are fine in themselves, so the
    // configuration is what gets this snapshot refused.
    bad_config.interval.config.cycles_count = 1;
    KuvoTimerSnapshot bad_theme = snapshot(KuvoTimerSnapshotTypeInfinite);
    strcpy(bad_theme.app_config.theme_name, "a/../b");
    KuvoTimerSnapshot stop_without_theme = snapshot(KuvoTimerSnapshotTypeNotStarted);
    stop_without_theme.app_config.theme_name[0] = '\0';
    KuvoTimerSnapshot stop_with_bad_theme = snapshot(KuvoTimerSnapshotTypeNotStarted);
    strcpy(stop_with_bad_theme.app_config.theme_name, "a/../b");
    // The enum's end marker stands for a type that no rule covers; it has to be refused, not
    // treated as a stop.
    KuvoTimerSnapshot unknown = snapshot(KuvoTimerSnapshotTypeMax);
    struct Case {
        const char* name;
        KuvoTimerSnapshot record;
        bool valid;
    };
    // Even indexes are work and odd ones rest, and no rest follows the last work: 35 cycles end at
    // index 2 * 35 - 2 = 68, so 69 is refused. The row for 68 also has an interval of 8 h where
    // the configuration says 5 minutes, so a current length that differs from the configured one
    // is accepted.
    const Case cases[] = {
        {"not started", snapshot(KuvoTimerSnapshotTypeNotStarted), true},
        {"infinite", snapshot(KuvoTimerSnapshotTypeInfinite), true},
        {"infinite with a bad card id", bad_card, false},
        {"simple with 24 h left", with_simple(86400000), true},
        {"simple with more than 24 h left", with_simple(86400001), false},
        {"interval at the last work interval", with_interval(68, 28800000, 28800000), true},
        {"interval beyond it", with_interval(69, 300000, 1), false},
        {"interval with more left than its length", with_interval(3, 300000, 300001), false},
        {"interval with more than 8 h left", with_interval(2, 28800001, 28800001), false},
        {"interval with a bad configuration", bad_config, false},
        {"a run whose theme is not a folder name", bad_theme, false},
        // A stop shows no theme: it is taken whatever its theme says.
        {"a stop with an empty theme", stop_without_theme, true},
        {"a stop with a theme that is not a folder name", stop_with_bad_theme, true},
        {"unknown type", unknown, false},
    };
    for (const Case& c : cases) EXPECT_EQ(kuvo_timer_snapshot_is_valid(&c.record), c.valid) << c.name;
}

}  // namespace
