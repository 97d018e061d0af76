// The bounded JSON document reader: what it refuses before cJSON builds anything, that its memory
// estimate never falls short of what cJSON really takes, and the shared value rules.
#include "toolbox/json_document.h"

#include <gtest/gtest.h>

#include <string>

#include "dexi/core/memmgr.h"
#include "firmware_test.h"
#include "toolbox/utf8.h"

namespace {

std::string repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// An array of `count` zeros: `count` + 1 values.
std::string array_of_zeros(size_t count) {
    // Expects `count` of at least 1: `count - 1` is unsigned and would wrap for 0. The last zero
    // stands apart from the repeated pieces because JSON allows no trailing comma, so 3 gives
    // "0,0," plus "0", or [0,0,0]. The text is 2 * `count` + 1 bytes long.
    return "[" + repeated("0,", count - 1) + "0]";
}

TEST(JsonDocument, RefusesBeforeParsingWhatExceedsTheLimits) {
    // In order: nesting depth, number of values, total memory and the largest single block. The
    // figures are small enough for each case below to sit just inside or just outside one of them.
    const JsonDocumentLimits limits{4, 10, 100000, 50000};
    struct Case {
        const char* name;
        std::string text;
        JsonDocumentError error;
    };
    // The container counts as a value too, so nine zeros make exactly ten values and ten zeros
    // make eleven. Nine members named "k" also make ten: the object and its nine numbers, with the
    // keys left out. Texts with a zero byte pass their length explicitly, since std::string would
    // otherwise stop at the first zero; {"a":1} is 7 bytes, so two terminators make 9.
    const Case cases[] = {
        {"an object", R"({"a":[1,2,3],"b":{"c":"d"}})", JsonDocumentErrorNone},
        {"nested to the limit", "[[[[1]]]]", JsonDocumentErrorNone},
        {"nested beyond it", "[[[[[1]]]]]", JsonDocumentErrorTooDeep},
        {"nested beyond it inside an object", R"({"a":{"b":{"c":{"d":{}}}}})", JsonDocumentErrorTooDeep},
        {"brackets inside strings are text", R"(["[[[[[[", "{{{{{{{"])", JsonDocumentErrorNone},
        {"an escaped quote does not end a string", R"(["\"[[[[[[[["])", JsonDocumentErrorNone},
        {"ten values", array_of_zeros(9), JsonDocumentErrorNone},
        {"eleven values", array_of_zeros(10), JsonDocumentErrorTooLarge},
        {"keys are not values", "{" + repeated(R"("k":1,)", 8) + R"("k":1})", JsonDocumentErrorNone},
        {"a string beyond the memory bound", "\"" + std::string(100000, 'x') + "\"", JsonDocumentErrorTooLarge},
        {"a key beyond the block bound", "{\"" + std::string(50000, 'k') + "\":1}", JsonDocumentErrorTooLarge},
        {"a terminator after the value", std::string("{\"a\":1}\0\0", 9), JsonDocumentErrorNone},
        {"text after a terminator", std::string("{\"a\":1}\0garbage", 15), JsonDocumentErrorTrailingText},
        {"a terminator inside the value", std::string("{\"a\":\0 1}", 9), JsonDocumentErrorSyntax},
        {"white space after the value", "{\"a\":1} \r\n\t", JsonDocumentErrorNone},
        {"text after the value", R"({"a":1} xyz)", JsonDocumentErrorTrailingText},
        {"a second value", R"({"a":1}{"b":2})", JsonDocumentErrorTrailingText},
        {"cut short", R"({"a":)", JsonDocumentErrorSyntax},
        {"empty", "", JsonDocumentErrorSyntax},
        {"a string without its end", R"(["abc)", JsonDocumentErrorSyntax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as an error, so an accepted document passes only if the parser really sets the
        // result to none.
        JsonDocumentError error = JsonDocumentErrorSyntax;
        cJSON* root = json_document_parse_limited(c.text.data(), c.text.size(), &limits, &error);
        EXPECT_EQ(error, c.error) << json_document_error_text(error);
        // The tree and the error code must agree: a root comes back exactly when there is no
        // error. cJSON_Delete ignores null, so refused cases need no branch of their own.
        EXPECT_EQ(root != nullptr, c.error == JsonDocumentErrorNone);
        cJSON_Delete(root);
    }
}

// The scan's figure is an upper bound: a bound just below what cJSON really took refuses the
// document, so no document the scan lets through can take more than it allowed.
TEST(JsonDocument, MemoryEstimateCoversWhatTheTreeTakes) {
    const std::string documents[] = {
        R"({"version":1,"values":{"name":"desk","level":5,"enabled":true,"gain":1.5}})",
        // Seven characters and a terminator fill an 8-byte block, but cJSON asks for one byte more.
        R"(["abcdefg","1234567"])",
        R"(["a","bc","def",null,false,-1.5e3,{"k\"ey":"v\\al\u00e9"}])",
        array_of_zeros(200),
        R"({"long":")" + std::string(3000, 'x') + R"("})",
    };
    firmware_test_run([&] {
        for (const std::string& text : documents) {
            SCOPED_TRACE(text.substr(0, 40));
            const size_t before = memmgr_get_free_heap();
            cJSON* root = json_document_parse(text.data(), text.size(), nullptr);
            ASSERT_NE(root, nullptr);
            // Must be read while the tree is still alive, because deleting it gives the memory
            // back. The difference in free heap also counts what the allocator adds to each block,
            // which a sum of the requested sizes would miss.
            const size_t taken = before - memmgr_get_free_heap();
            cJSON_Delete(root);

            // Only the memory figures are tightened. If the tree took 400 bytes, the bound is 399,
            // so an estimate of 400 or more is refused, while an estimate that fell short would
            // let the document through and fail the test. The block bound stays at the full
            // amount, which no single block of the tree can exceed.
            const JsonDocumentLimits just_short{kJsonDocumentDepthMax, kJsonDocumentNodesMax, taken - 1, taken};
            JsonDocumentError error = JsonDocumentErrorNone;
            EXPECT_EQ(json_document_parse_limited(text.data(), text.size(), &just_short, &error), nullptr);
            EXPECT_EQ(error, JsonDocumentErrorTooLarge);
        }
    });
}

TEST(JsonDocument, ALargeArrayIsRefusedOnTheDeviceHeapWithoutStoppingIt) {
    firmware_test_run([] {
        // 32 KB of one array: as a tree it would not fit in the heap.
        const std::string text = array_of_zeros(16 * 1024);
        // Read after the text is built, so the text's own storage does not count as memory taken
        // by the parser.
        const size_t before = memmgr_get_free_heap();
        JsonDocumentError error = JsonDocumentErrorNone;
        EXPECT_EQ(json_document_parse(text.data(), text.size(), &error), nullptr);
        EXPECT_EQ(error, JsonDocumentErrorTooLarge);
        EXPECT_EQ(memmgr_get_free_heap(), before) << "nothing was allocated for it";

        const JsonDocumentLimits limits = json_document_default_limits();
        EXPECT_EQ(limits.depth_max, kJsonDocumentDepthMax);
        // The default bound must leave at least half of the currently free heap to everything
        // else.
        EXPECT_LE(limits.memory_max, memmgr_get_free_heap() / 2);
    });
}

TEST(JsonDocument, ObjectsOnlyWhenAnObjectIsAsked) {
    firmware_test_run([] {
        JsonDocumentError error = JsonDocumentErrorNone;
        // "[1]" is valid JSON, yet a root of another kind is reported as a syntax error and no
        // tree is handed out. The sizes 3 and 2 leave out the terminator.
        EXPECT_EQ(json_document_parse_object("[1]", 3, &error), nullptr);
        EXPECT_EQ(error, JsonDocumentErrorSyntax);
        cJSON* root = json_document_parse_object("{}", 2, &error);
        EXPECT_TRUE(cJSON_IsObject(root));
        cJSON_Delete(root);
    });
}

TEST(JsonDocument, NumbersAreInt32OnlyWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        bool taken;
        int32_t value;
    };
    // The limits are tested from both sides: 2147483647 is taken and 2147483648 is not. cJSON
    // clamps its integer field to the int range, so that field alone could not tell the two apart.
    // Fractions are cut toward zero, giving 7 and -7, and a number in quotes is still a string.
    // For refused items the expected 0 is what `value` started with.
    const Case cases[] = {
        {"2147483647", true, 2147483647},   {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0},
        {"-2147483649", false, 0},          {"1e12", false, 0},               {"7.9", true, 7},
        {"-7.9", true, -7},                 {"\"7\"", false, 0},              {"null", false, 0},
    };
    for (const Case& c : cases) {
        cJSON* item = cJSON_Parse(c.text);
        int32_t value = 0;
        EXPECT_EQ(json_document_number_to_int32(item, &value), c.taken) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        cJSON_Delete(item);
    }
}

TEST(JsonDocument, DuplicateKeysKeepTheFirstAtEveryLevel) {
    // cJSON keeps repeated keys as separate members, so all of them reach the function. The later
    // "a" members go at the top level, the second "c" in the nested object, and the second "e" in
    // an object inside an array, which shows that arrays are descended into as well.
    cJSON* root = cJSON_Parse(R"({"a":1,"b":{"c":1,"c":2,"d":[{"e":1,"e":2}]},"a":2,"a":3})");
    json_document_drop_duplicate_keys(root);
    char* text = cJSON_PrintUnformatted(root);
    // Comparing the printed text also checks that the remaining members keep their order.
    EXPECT_STREQ(text, R"({"a":1,"b":{"c":1,"d":[{"e":1}]}})");
    cJSON_free(text);
    cJSON_Delete(root);
}

TEST(Utf8, PrefixesNeverEndInsideACharacter) {
    struct Case {
        const char* text;
        size_t size_max;
        size_t length;
    };
    // Sizes are in bytes and leave no room for a terminator: "abc" fits in 3. With the euro sign a
    // limit of 3 would keep two of its three bytes, so the prefix falls back to 1. When the first
    // character alone is too long, the result is 0.
    const Case cases[] = {
        {"abc", 5, 3},
        {"abc", 3, 3},
        {"abcd", 3, 3},
        {"ab\xc3\x84", 3, 2},          // "Ä" would be cut after its first byte
        {"ab\xc3\x84", 4, 4},
        {"a\xe2\x82\xac", 3, 1},       // "€" is three bytes
        {"\xf0\x9f\x98\x80x", 3, 0},   // a four-byte character
        {"\xf0\x9f\x98\x80x", 4, 4},
        {"a\x80\x80\x80\x80\x80", 4, 4},  // not UTF-8: cut where it stands
    };
    firmware_test_run([&] {
        for (const Case& c : cases) {
            EXPECT_EQ(utf8_prefix_length(c.text, c.size_max), c.length) << c.text << " in " << c.size_max;
        }
    });
}

}  // namespace
