// Integer parsing: the error kinds, prefixes, limits and end position that callers rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "toolbox/strint.h"

namespace {

// One parse and what it should give. `value` and `end` are compared only when no error is
// expected.
struct Int32Case {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int32_t value;
    size_t end;  // offset of the end position on success
};

TEST(Strint, Int32Cases) {
    // A minus sign allows a magnitude one larger than the positive limit, so 2147483648 overflows
    // only without it. Base 0 takes the base from the prefix: 017 is 1 * 8 + 7 = 15. A prefix with
    // no digit after it counts as no number at all. The end offset includes leading white space
    // and the sign, so six blanks and "42" end at 8.
    const Int32Case cases[] = {
        {" -2147483648", 0, StrintParseNoError, INT32_MIN, 12},
        {"2147483647", 0, StrintParseNoError, INT32_MAX, 10},
        {"2147483648", 0, StrintParseOverflowError, 0, 0},
        {"-2147483649", 0, StrintParseOverflowError, 0, 0},
        {"--1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},
        {"+7", 0, StrintParseNoError, 7, 2},
        {"abc", 0, StrintParseAbsentError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"-", 0, StrintParseAbsentError, 0, 0},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"0b", 0, StrintParseAbsentError, 0, 0},
        {"09", 0, StrintParseNoError, 0, 1},  // a lone zero, then a non-octal digit
        {"12abc", 10, StrintParseNoError, 12, 2},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0XfF", 0, StrintParseNoError, 255, 4},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"0x10", 10, StrintParseNoError, 10, 4},  // the prefix is skipped even with a given base
        {"\t\n\v\f\r 42", 0, StrintParseNoError, 42, 8},
        {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
        {"-0x80000000", 0, StrintParseNoError, INT32_MIN, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -99, and `end` starts as null, so any write by a failed parse shows up.
        int32_t value = -99;
        char* end = nullptr;
        EXPECT_EQ(strint_to_int32(c.text, &end, &value, c.base), c.error);
        if (c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
        } else {
            EXPECT_EQ(value, -99) << "a failed parse leaves the value alone";
            EXPECT_EQ(end, nullptr);
        }
    }
}

TEST(Strint, WidthLimits) {
    uint32_t u = 0;
    EXPECT_EQ(strint_to_uint32("4294967295", nullptr, &u, 0), StrintParseNoError);
    EXPECT_EQ(u, UINT32_MAX);
    EXPECT_EQ(strint_to_uint32("4294967296", nullptr, &u, 0), StrintParseOverflowError);
    // A minus sign is refused for unsigned types instead of wrapping to a large value, while a
    // plus sign is accepted.
    EXPECT_EQ(strint_to_uint32("-1", nullptr, &u, 0), StrintParseSignError);
    EXPECT_EQ(strint_to_uint32("+1", nullptr, &u, 0), StrintParseNoError);

    int64_t v = 0;
    EXPECT_EQ(strint_to_int64("-9223372036854775808", nullptr, &v, 0), StrintParseNoError);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(strint_to_int64("9223372036854775807", nullptr, &v, 0), StrintParseNoError);
    EXPECT_EQ(v, INT64_MAX);
    // The same digits were accepted above with a minus sign: INT64_MIN has a magnitude one larger
    // than INT64_MAX.
    EXPECT_EQ(strint_to_int64("9223372036854775808", nullptr, &v, 0), StrintParseOverflowError);
    EXPECT_EQ(strint_to_int64("0xFFFFFFFFFFFFFFFFF", nullptr, &v, 0), StrintParseOverflowError);
}

TEST(Strint, OutputsAreOptional) {
    // Callers that only want to know whether a text parses may pass null for both the end position
    // and the value.
    EXPECT_EQ(strint_to_int32("5", nullptr, nullptr, 0), StrintParseNoError);
}

}  // namespace
