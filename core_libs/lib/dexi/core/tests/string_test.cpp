// DexiString: growth from inline to heap storage, formatting (also of the string into itself),
// searches and their misses, cutting, replacing, trimming and UTF-8 length.
#include <gtest/gtest.h>

#include <string>

#include "dexi/core/memmgr.h"
#include "dexi/core/string.h"
#include "firmware_test.h"

namespace {

// Exercises the string calls mostly on small fixed texts, comparing the content through
// std::string copies. This helper takes the length from the string itself, so an embedded zero
// byte would not shorten the copy. Text owns a DexiString for one scope. Tests that measure free
// heap run inside firmware_test_run and free their strings by hand, so that the final reading can
// be compared with the first.
std::string text_of(const DexiString* string) {
    return std::string(dexi_string_get_cstr(string), dexi_string_size(string));
}

// A string with a given content, freed at the end of the scope.
struct Text {
    explicit Text(const char* content) : string(dexi_string_alloc_set_str(content)) {}
    ~Text() { dexi_string_free(string); }
    std::string str() const { return text_of(string); }
    DexiString* string;
};

TEST(String, GrowsFromInlineToHeapOnlyPastSevenBytes) {
    firmware_test_run([] {
        size_t before = memmgr_get_free_heap();
        DexiString* string = dexi_string_alloc();
        // The cost of an empty string, used as the baseline: text held inside the object must not
        // raise it.
        size_t object = before - memmgr_get_free_heap();
        dexi_string_cat_str(string, "1234567");
        EXPECT_EQ(before - memmgr_get_free_heap(), object) << "seven bytes stay inside the object";
        dexi_string_push_back(string, '8');
        EXPECT_GT(before - memmgr_get_free_heap(), object);
        for(int round = 0; round < 100; round++) dexi_string_cat_str(string, "abcdefghij");
        // The 8 bytes so far plus 100 rounds of 10 make 1008, with the terminator at index 1008
        // outside the size.
        EXPECT_EQ(dexi_string_size(string), 1008u);
        EXPECT_EQ(text_of(string).substr(0, 18), "12345678abcdefghij");
        EXPECT_EQ(dexi_string_get_cstr(string)[1008], '\0');
        dexi_string_free(string);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(String, FormattingReplacesOrAppendsAndMayReadTheStringItself) {
    Text text("abc");
    EXPECT_EQ(dexi_string_printf(text.string, "%s-%d", "n", 12), 4);
    EXPECT_EQ(text.str(), "n-12");
    // The return value is the new total length: the 4 characters of "n-12" plus the 6 appended
    // give 10. The argument points into the string being extended, so growth must not invalidate
    // it before it is read.
    EXPECT_EQ(dexi_string_cat_printf(text.string, "/%s/", dexi_string_get_cstr(text.string)), 10);
    EXPECT_EQ(text.str(), "n-12/n-12/");
    dexi_string_printf(text.string, "[%s]", dexi_string_get_cstr(text.string));
    EXPECT_EQ(text.str(), "[n-12/n-12/]");
    // Source and target are the same object: its 12 characters are doubled to 24 without the copy
    // chasing its own growing end.
    dexi_string_cat(text.string, text.string);
    EXPECT_EQ(text.str(), "[n-12/n-12/][n-12/n-12/]");
}

// The text has "key" at 0 and 10 and '=' at 3 and 13. A start position past the end is a miss, not
// an error.
TEST(String, SearchesReportMissesAsTheLargestSize) {
    Text text("key=value;key=other");
    EXPECT_EQ(dexi_string_search_str(text.string, "key", 0), 0u);
    EXPECT_EQ(dexi_string_search_str(text.string, "key", 1), 10u);
    EXPECT_EQ(dexi_string_search_str(text.string, "nope", 0), DEXI_STRING_FAILURE);
    EXPECT_EQ(dexi_string_search_str(text.string, "key", 100), DEXI_STRING_FAILURE);
    EXPECT_EQ(dexi_string_search_char(text.string, '=', 4), 13u);
    EXPECT_EQ(dexi_string_search_char(text.string, '#', 0), DEXI_STRING_FAILURE);
    EXPECT_EQ(dexi_string_search_rchar(text.string, 'e', 0), 17u);
    // The start is a lower bound for the backward search too: the last 'k' is at 10, before 11, so
    // it is not found.
    EXPECT_EQ(dexi_string_search_rchar(text.string, 'k', 11), DEXI_STRING_FAILURE);
    EXPECT_EQ(DEXI_STRING_FAILURE, SIZE_MAX);
}

TEST(String, ComparesAndTestsEnds) {
    Text text("Hello");
    Text prefix("He");
    EXPECT_TRUE(dexi_string_equal_str(text.string, "Hello"));
    EXPECT_LT(dexi_string_cmp_str(text.string, "World"), 0);
    EXPECT_NE(dexi_string_cmp_str(text.string, "hello"), 0);
    EXPECT_EQ(dexi_string_cmpi_str(text.string, "hELLO"), 0);
    EXPECT_FALSE(dexi_string_equal(text.string, prefix.string));
    EXPECT_TRUE(dexi_string_start_with(text.string, prefix.string));
    EXPECT_TRUE(dexi_string_end_with_str(text.string, "llo"));
    // The probe is one character longer than the text, so both end tests must answer false without
    // comparing beyond the text.
    EXPECT_FALSE(dexi_string_end_with_str(text.string, "Hello!"));
    EXPECT_FALSE(dexi_string_start_with_str(text.string, "Hello!"));
}

// The argument of right is the index where the kept part starts, not a length: 3 turns "abcdefgh"
// into "defgh", and 99 leaves nothing. For left it is a length, so 99 keeps everything. set_n
// takes 10 characters from index 7 but stops at the source's end, giving "789".
TEST(String, CutsKeepTheExpectedPiece) {
    struct Case {
        const char* operation;
        std::string (*cut)(DexiString*);
        const char* result;
    };
    const Case cases[] = {
        {"left 3", [](DexiString* s) { dexi_string_left(s, 3); return text_of(s); }, "abc"},
        {"left beyond", [](DexiString* s) { dexi_string_left(s, 99); return text_of(s); }, "abcdefgh"},
        {"right 3", [](DexiString* s) { dexi_string_right(s, 3); return text_of(s); }, "defgh"},
        {"right beyond", [](DexiString* s) { dexi_string_right(s, 99); return text_of(s); }, ""},
        {"mid 2 3", [](DexiString* s) { dexi_string_mid(s, 2, 3); return text_of(s); }, "cde"},
        {"set_n", [](DexiString* s) {
             Text other("0123456789");
             dexi_string_set_n(s, other.string, 7, 10);
             return text_of(s);
         }, "789"},
    };
    for(const Case& c : cases) {
        // A new string for each case, because the cuts change it in place.
        Text text("abcdefgh");
        EXPECT_EQ(c.cut(text.string), c.result) << c.operation;
    }
}

TEST(String, TrimRemovesTheGivenCharactersFromBothEnds) {
    Text text(" \t\r\n value with inner space \r\n");
    dexi_string_trim(text.string, " \n\r\t");
    EXPECT_EQ(text.str(), "value with inner space");
    Text blank(" \n ");
    dexi_string_trim(blank.string, " \n\r\t");
    EXPECT_TRUE(dexi_string_empty(blank.string));
}

TEST(String, ReplacesOneOrAllOccurrences) {
    Text text("a.b.c");
    // Dots are at 1 and 3. Searching from 2 skips the first, replaces the second and returns its
    // position, 3.
    EXPECT_EQ(dexi_string_replace_str(text.string, ".", "::", 2), 3u);
    EXPECT_EQ(text.str(), "a.b::c");
    EXPECT_EQ(dexi_string_replace_str(text.string, "?", "!", 0), DEXI_STRING_FAILURE);
    // The search must go on behind the inserted text; looking at it again would find new dots
    // without end.
    dexi_string_replace_all_str(text.string, ".", "..");  // replacement contains the needle
    EXPECT_EQ(text.str(), "a..b::c");
    // Three characters from index 0, "a..", give way to one, so the tail moves left.
    dexi_string_replace_at(text.string, 0, 3, "X");
    EXPECT_EQ(text.str(), "Xb::c");
    dexi_string_to_upper_in_place(text.string);
    EXPECT_EQ(text.str(), "XB::C");
}

TEST(String, MoveTakesOverTheContent) {
    firmware_test_run([] {
        size_t before = memmgr_get_free_heap();
        DexiString* target = dexi_string_alloc_set_str("short");
        DexiString* source = dexi_string_alloc_set_str("a text longer than inline storage");
        // The move consumes the source object as well as its text. It must not be used or freed
        // afterwards, and the heap reading at the end confirms that nothing remains of it.
        dexi_string_move(target, source);
        EXPECT_EQ(text_of(target), "a text longer than inline storage");
        dexi_string_free(target);
        EXPECT_EQ(memmgr_get_free_heap(), before) << "nothing of either string is left behind";
    });
}

TEST(String, Utf8LengthCountsCodePointsOrRejectsTheText) {
    struct Case {
        const char* text;
        size_t length;
    };
    // The literal before "5" is split because a hexadecimal escape would otherwise take in that
    // digit. The rejected rows are a continuation byte without a lead, sequences cut short by the
    // end or by a plain character, and a byte that UTF-8 does not use.
    for(const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"a\xC3\xA9", 2},
                         Case{"\xE2\x82\xAC" "5", 2}, Case{"\xF0\x9F\x98\x80", 1},
                         Case{"\x80", DEXI_STRING_FAILURE}, Case{"a\xC3", DEXI_STRING_FAILURE},
                         Case{"\xE2\x82" "x", DEXI_STRING_FAILURE},
                         Case{"\xFF", DEXI_STRING_FAILURE}}) {
        Text text(c.text);
        EXPECT_EQ(dexi_string_utf8_length(text.string), c.length) << testing::PrintToString(c.text);
    }
}

// Equal texts must hash alike. The inequality holds for this pair; different texts may in general
// share a hash.
TEST(String, EqualTextsHashAlike) {
    Text a("same");
    Text b("same");
    Text c("other");
    EXPECT_EQ(dexi_string_hash(a.string), dexi_string_hash(b.string));
    EXPECT_NE(dexi_string_hash(a.string), dexi_string_hash(c.string));
}

}  // namespace
