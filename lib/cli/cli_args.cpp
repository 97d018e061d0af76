// Argument helpers for commands: words are taken from the front of the argument text, which is
// trimmed after each so that the next word starts at once.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/cli.h"
#include "dexi/core/check.h"

namespace {

// Cuts words, numbers and quoted strings off the front of an argument text. Each reader measures
// the first word, copies it out and then calls consume, so the text shrinks with each successful
// read and repeated calls walk through the arguments. A reader that returns false leaves the text
// as it was, which lets a command try another form.
constexpr const char* kTrimmedCharacters = " \n\r\t";

// Removes the first `length` bytes and the separators after them.
void consume(DexiString* args, size_t length) {
    dexi_string_right(args, length);
    dexi_string_trim(args, kTrimmedCharacters);
}

}  // namespace

// Only a space ends the word, so a tab inside it counts: "a\tb c" gives 3. A text with no space is
// one word.
size_t args_get_first_word_length(DexiString* args) {
    dexi_check(args);
    const size_t space = dexi_string_search_char(args, ' ', 0);
    return space == DEXI_STRING_FAILURE ? dexi_string_size(args) : space;
}

bool args_read_string_and_trim(DexiString* args, DexiString* word) {
    dexi_check(args);
    dexi_check(word);
    if(dexi_string_empty(args)) return false;
    const size_t length = args_get_first_word_length(args);
    dexi_string_set_n(word, args, 0, length);
    consume(args, length);
    return true;
}

bool args_read_int_and_trim(DexiString* args, int* value) {
    dexi_check(args);
    dexi_check(value);
    const size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    DexiString* word = dexi_string_alloc();
    dexi_string_set_n(word, args, 0, length);
    const char* text = dexi_string_get_cstr(word);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would reject
    // a good number.
    errno = 0;
    const long number = strtol(text, &end, 10);
    // The whole word must be digits with an optional sign: "12x" stops at x and fails. The range
    // test matters where long is wider than 32 bits.
    const bool valid = errno == 0 && *end == '\0' && end != text && number >= INT32_MIN &&
                       number <= INT32_MAX;
    dexi_string_free(word);
    if(!valid) return false;
    *value = static_cast<int>(number);
    consume(args, length);
    return true;
}

bool args_read_probably_quoted_string_and_trim(DexiString* args, DexiString* word) {
    dexi_check(args);
    dexi_check(word);
    if(dexi_string_size(args) < 2 || dexi_string_get_char(args, 0) != '"') {
        return args_read_string_and_trim(args, word);
    }
    const size_t closing = dexi_string_search_char(args, '"', 1);
    // An opening quote with no partner is an error, not a plain word.
    if(closing == DEXI_STRING_FAILURE) return false;
    // For "ab c" in quotes followed by d, closing is 5: four characters are copied from index 1,
    // and six are consumed, leaving d.
    dexi_string_set_n(word, args, 1, closing - 1);
    consume(args, closing + 1);
    return true;
}
