// The key parser over terminal byte sequences, and the argument helpers commands use.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli.h"
#include "cli/cli_ansi.h"
#include "firmware_test.h"

namespace {

// These tests drive two input layers of the command line with plain tables and short strings. The
// first feeds terminal bytes one at a time into a parser and checks both when a key is reported
// and which key it is, with a pause signal for input that is still open. The others run the
// argument readers, which take a value off the front of a string and leave the rest in place, so
// later checks depend on what earlier calls consumed. Bodies run inside firmware_test_run and free
// what they allocate.
struct KeyCase {
    const char* bytes;
    // Set where the bytes alone cannot settle the key; the result then comes from the timeout call
    // instead of the last feed.
    bool pause_after;
    CliModKey modifiers;
    CliKey key;
};

TEST(CliAnsiParser, TurnsSequencesIntoKeys) {
    const KeyCase cases[] = {
        {"a", false, CliModKeyNo, static_cast<CliKey>('a')},
        {"\r", false, CliModKeyNo, CliKeyCR},
        {"\x03", false, CliModKeyNo, CliKeyETX},
        {"\033", true, CliModKeyNo, CliKeyEsc},
        {"\033\033", false, CliModKeyNo, CliKeyEsc},
        {"\033b", false, CliModKeyAlt, static_cast<CliKey>('b')},
        {"\033[A", false, CliModKeyNo, CliKeyUp},
        {"\033[B", false, CliModKeyNo, CliKeyDown},
        {"\033[C", false, CliModKeyNo, CliKeyRight},
        {"\033[D", false, CliModKeyNo, CliKeyLeft},
        {"\033[H", false, CliModKeyNo, CliKeyHome},
        {"\033[F", false, CliModKeyNo, CliKeyEnd},
        {"\033[Z", false, CliModKeyNo, CliKeyUnrecognized},
        {"\033[1;5C", false, CliModKeyCtrl, CliKeyRight},
        {"\033[1;3D", false, CliModKeyAlt, CliKeyLeft},
        {"\033[1;9A", false, CliModKeyMeta, CliKeyUp},
        {"\033[1x", false, CliModKeyNo, CliKeyUnrecognized},
        // Bytes of the special keys' values on their own are text, never keys.
        {"\x81", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x84", false, CliModKeyNo, CliKeyUnrecognized},
        {"\x86", false, CliModKeyNo, CliKeyUnrecognized},
        {"\033\x83", false, CliModKeyAlt, CliKeyUnrecognized},
    };
    firmware_test_run([&] {
        // One parser serves all the cases, so a case that leaves half a sequence behind would
        // spoil the next one.
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        for(const KeyCase& test : cases) {
            const std::string bytes = test.bytes;
            CliAnsiParserResult result{};
            for(size_t index = 0; index < bytes.size(); index++) {
                result = cli_ansi_parser_feed(parser, bytes[index]);
                // Only the last byte may complete a key: in "\033[1;5C" indexes 0 to 4 must report
                // nothing and index 5 the key. A lone escape stays open even after its last byte.
                EXPECT_EQ(result.is_done, index + 1 == bytes.size() && !test.pause_after)
                    << "after byte " << index << " of a case";
            }
            if(test.pause_after) result = cli_ansi_parser_feed_timeout(parser);
            EXPECT_TRUE(result.is_done);
            EXPECT_EQ(result.result.modifiers, test.modifiers) << "key " << static_cast<int>(test.key);
            EXPECT_EQ(result.result.key, test.key) << "modifiers " << static_cast<int>(test.modifiers);
        }
        // A pause in the middle of a sequence drops it.
        cli_ansi_parser_feed(parser, '\033');
        cli_ansi_parser_feed(parser, '[');
        // Unlike a lone escape, an unfinished "\033[" reports no key on a pause. The next 'A' must
        // then be the plain letter; if the prefix had survived, it would read as Up.
        EXPECT_FALSE(cli_ansi_parser_feed_timeout(parser).is_done);
        EXPECT_EQ(cli_ansi_parser_feed(parser, 'A').result.key, static_cast<CliKey>('A'));
        cli_ansi_parser_free(parser);
    });
}

TEST(CliArgs, WordsComeOffTheFrontOfTheArguments) {
    firmware_test_run([] {
        DexiString* args = dexi_string_alloc_set_str("show  front \t/ext/a b.bin\r\n");
        DexiString* word = dexi_string_alloc();
        ASSERT_TRUE(args_read_string_and_trim(args, word));
        EXPECT_STREQ(dexi_string_get_cstr(word), "show");
        ASSERT_TRUE(args_read_string_and_trim(args, word));
        EXPECT_STREQ(dexi_string_get_cstr(word), "front");
        // The space and tab after the second word are gone, and so is the trailing CR LF, while
        // the space inside the rest stays.
        EXPECT_STREQ(dexi_string_get_cstr(args), "/ext/a b.bin");
        // The length stops at the space: "/ext/a" has 6 characters. This call leaves the arguments
        // unchanged, so the next read still finds that word.
        EXPECT_EQ(args_get_first_word_length(args), 6u);
        ASSERT_TRUE(args_read_string_and_trim(args, word));
        ASSERT_TRUE(args_read_string_and_trim(args, word));
        EXPECT_STREQ(dexi_string_get_cstr(word), "b.bin");
        EXPECT_FALSE(args_read_string_and_trim(args, word));

        // Quotes group words and are stripped from the result. An opening quote with no closing
        // one is refused, but a quote that is the whole input comes back as an ordinary word.
        dexi_string_set_str(args, "\"two words\" next");
        ASSERT_TRUE(args_read_probably_quoted_string_and_trim(args, word));
        EXPECT_STREQ(dexi_string_get_cstr(word), "two words");
        EXPECT_STREQ(dexi_string_get_cstr(args), "next");
        dexi_string_set_str(args, "\"unclosed words");
        EXPECT_FALSE(args_read_probably_quoted_string_and_trim(args, word));
        dexi_string_set_str(args, "\"");
        ASSERT_TRUE(args_read_probably_quoted_string_and_trim(args, word));
        EXPECT_STREQ(dexi_string_get_cstr(word), "\"");
        dexi_string_free(word);
        dexi_string_free(args);
    });
}

TEST(CliArgs, NumbersAreDecimal32Bit) {
    struct Case {
        const char* args;
        bool valid;
        int value;
        const char* left;
    };
    // The largest value passes and one more fails. A number must fill its whole word, so "0x10" is
    // not read as 0 with "x10" left, and a failed read leaves the arguments as they were.
    const Case cases[] = {
        {"42 rest", true, 42, "rest"},
        {"-7", true, -7, ""},
        {"2147483647", true, 2147483647, ""},
        {"2147483648", false, 0, "2147483648"},
        {"0x10", false, 0, "0x10"},
        {"12ab", false, 0, "12ab"},
        {"", false, 0, ""},
    };
    firmware_test_run([&] {
        for(const Case& test : cases) {
            DexiString* args = dexi_string_alloc_set_str(test.args);
            // Starts at 0 because the failing cases expect 0: a reader that stored the 12 of
            // "12ab" before refusing it would be caught.
            int value = 0;
            EXPECT_EQ(args_read_int_and_trim(args, &value), test.valid) << test.args;
            EXPECT_EQ(value, test.value) << test.args;
            EXPECT_STREQ(dexi_string_get_cstr(args), test.left);
            dexi_string_free(args);
        }
    });
}

}  // namespace
