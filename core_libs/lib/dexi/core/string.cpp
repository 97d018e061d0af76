// DexiString. The text lives in `inline_text` while it fits (7 bytes and the zero), otherwise in a
// heap buffer that at least doubles when it grows and is kept when the text shrinks. Every change
// goes through string_splice, which also copes with a source that points into the string itself.
#include "dexi/core/string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dexi/core/check.h"

// Implements an owned, growable byte string with formatting, comparison, search, cutting and UTF-8
// counting. Functions that read the text get it through string_data, which picks the inline or the
// heap storage. Edits that insert or remove a range go to string_splice, which gets room from
// string_ensure_capacity and finishes with string_set_size, so that size and terminating zero
// change together. Formatted text is rendered into a separate buffer before it is appended.
constexpr size_t kDexiStringInlineCapacity = 8;

// The size stays below the capacity, and the byte at index size is zero. No member points at the
// inline text, so a plain struct copy, as in dexi_string_move, yields a working string.
struct DexiString {
    size_t size;      // bytes of text, without the terminating zero
    size_t capacity;  // bytes of storage, the terminating zero included
    char* heap;       // null while the text is inline
    char inline_text[kDexiStringInlineCapacity];
};

namespace {

char* string_data(DexiString* string) {
    return string->heap != nullptr ? string->heap : string->inline_text;
}

const char* string_data(const DexiString* string) {
    return string->heap != nullptr ? string->heap : string->inline_text;
}

// Also sets up a string on the stack, as in dexi_string_vprintf, where only the heap member has to
// be freed afterwards.
void string_init(DexiString* string) {
    string->size = 0;
    string->capacity = kDexiStringInlineCapacity;
    string->heap = nullptr;
    string->inline_text[0] = '\0';
}

// Takes the text size without the zero. From a capacity of 8, a size of 7 returns at once, 8 grows
// to 16, and 20 grows to 21 because doubling is not enough. Growing may move the text, so pointers
// obtained from string_data earlier must be fetched again.
void string_ensure_capacity(DexiString* string, size_t size) {
    if(size < string->capacity) return;
    size_t capacity = string->capacity * 2;
    if(capacity < size + 1) capacity = size + 1;
    if(string->heap != nullptr) {
        string->heap = static_cast<char*>(realloc(string->heap, capacity));
    } else {
        auto* heap = static_cast<char*>(malloc(capacity));
        // The extra byte carries the terminating zero along.
        memcpy(heap, string->inline_text, string->size + 1);
        string->heap = heap;
    }
    string->capacity = capacity;
}

// Needs storage for size + 1 bytes already in place. The capacity is untouched, so cutting a text
// keeps its buffer.
void string_set_size(DexiString* string, size_t size) {
    string->size = size;
    string_data(string)[size] = '\0';
}

// Replaces `length` bytes at `position` with `text_size` bytes of `text`.
void string_splice(DexiString* string, size_t position, size_t length, const char* text,
                   size_t text_size) {
    // A position equal to the size is valid; that is how string_append adds at the end.
    dexi_check(position <= string->size);
    // Comparing with the remainder avoids the overflow that position + length could have with a
    // very large length.
    if(length > string->size - position) length = string->size - position;

    char* own_copy = nullptr;
    const char* start = string_data(string);
    // Growing could free the source and the memmove could overwrite it, so a source inside the
    // string's own storage is copied out first. Appending a string to itself takes this path.
    if(text_size > 0 && text >= start && text < start + string->capacity) {
        own_copy = static_cast<char*>(malloc(text_size));
        memcpy(own_copy, text, text_size);
        text = own_copy;
    }

    size_t size = string->size - length + text_size;
    string_ensure_capacity(string, size);
    // Fetched again because the text may have moved to a new buffer.
    char* data = string_data(string);
    // Shifts the tail before the new text lands, and memmove is needed as the ranges can overlap.
    // Replacing 2 bytes at position 1 of "abcdef" with "XYZ" moves the 3 bytes "def" from index 3
    // to 4, giving "aXYZdef" with size 7. The zero is not moved; string_set_size writes it.
    memmove(data + position + text_size, data + position + length,
            string->size - position - length);
    if(text_size > 0) memcpy(data + position, text, text_size);
    string_set_size(string, size);
    // Null unless the source was inside the string, and free accepts null.
    free(own_copy);
}

void string_assign(DexiString* string, const char* text, size_t text_size) {
    string_splice(string, 0, string->size, text, text_size);
}

void string_append(DexiString* string, const char* text, size_t text_size) {
    string_splice(string, string->size, 0, text, text_size);
}

// Formats into a buffer of its own first: the arguments may point into the string.
int string_append_vprintf(DexiString* string, const char* format, va_list args) {
    dexi_check(format);
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and leaves args for the real
    // formatting.
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // vsnprintf reports a formatting error as a negative length, which would otherwise turn into a
    // huge allocation size.
    dexi_check(length >= 0);
    auto* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    string_append(string, text, static_cast<size_t>(length));
    free(text);
    // The result is the size of the whole string, not of the added part: appending 3 bytes to 4
    // returns 7.
    return static_cast<int>(string->size);
}

}  // namespace

// ---- Life --------------------------------------------------------------------------------------

DexiString* dexi_string_alloc(void) {
    auto* string = static_cast<DexiString*>(malloc(sizeof(DexiString)));
    string_init(string);
    return string;
}

DexiString* dexi_string_alloc_set(const DexiString* source) {
    dexi_check(source);
    DexiString* string = dexi_string_alloc();
    string_assign(string, string_data(source), source->size);
    return string;
}

DexiString* dexi_string_alloc_set_str(const char* cstr) {
    dexi_check(cstr);
    DexiString* string = dexi_string_alloc();
    string_assign(string, cstr, strlen(cstr));
    return string;
}

DexiString* dexi_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DexiString* string = dexi_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

DexiString* dexi_string_alloc_vprintf(const char* format, va_list args) {
    DexiString* string = dexi_string_alloc();
    string_append_vprintf(string, format, args);
    return string;
}

void dexi_string_free(DexiString* string) {
    dexi_check(string);
    // Null for inline text, which free ignores.
    free(string->heap);
    free(string);
}

// ---- Size and access ---------------------------------------------------------------------------

size_t dexi_string_size(const DexiString* string) {
    dexi_check(string);
    return string->size;
}

bool dexi_string_empty(const DexiString* string) {
    dexi_check(string);
    return string->size == 0;
}

// The size leaves out the terminating zero. Asking for less than the present capacity changes
// nothing.
void dexi_string_reserve(DexiString* string, size_t size) {
    dexi_check(string);
    string_ensure_capacity(string, size);
}

void dexi_string_reset(DexiString* string) {
    dexi_check(string);
    // The storage is kept, so refilling the string up to its old size needs no allocation.
    string_set_size(string, 0);
}

const char* dexi_string_get_cstr(const DexiString* string) {
    dexi_check(string);
    // The pointer belongs to the string and must not be kept across a change, which may move the
    // text to another buffer, nor beyond dexi_string_free.
    return string_data(string);
}

char dexi_string_get_char(const DexiString* string, size_t index) {
    dexi_check(string);
    dexi_check(index < string->size);
    return string_data(string)[index];
}

// Replaces a byte within the text only; the index of the terminating zero is refused, so this
// cannot lengthen the string.
void dexi_string_set_char(DexiString* string, size_t index, char c) {
    dexi_check(string);
    dexi_check(index < string->size);
    string_data(string)[index] = c;
}

// ---- Assign and append -------------------------------------------------------------------------

void dexi_string_set(DexiString* string, const DexiString* source) {
    dexi_check(string);
    dexi_check(source);
    // Passing the same string twice works, because string_splice copies a source that lies in its
    // own storage.
    string_assign(string, string_data(source), source->size);
}

void dexi_string_set_str(DexiString* string, const char* cstr) {
    dexi_check(string);
    dexi_check(cstr);
    string_assign(string, cstr, strlen(cstr));
}

void dexi_string_set_n(DexiString* string, const DexiString* source, size_t offset, size_t length) {
    dexi_check(string);
    dexi_check(source);
    dexi_check(offset <= source->size);
    // An offset of 4 and a length of 10 on a source of 6 bytes copies the last 2.
    if(length > source->size - offset) length = source->size - offset;
    string_assign(string, string_data(source) + offset, length);
}

void dexi_string_move(DexiString* string, DexiString* source) {
    dexi_check(string);
    dexi_check(source);
    // Moving a string onto itself would free the text and then the string.
    dexi_check(string != source);
    free(string->heap);
    *string = *source;
    // Frees only the struct: a heap buffer now belongs to the destination. The source pointer must
    // not be used again.
    free(source);
}

void dexi_string_push_back(DexiString* string, char c) {
    dexi_check(string);
    string_append(string, &c, 1);
}

void dexi_string_cat(DexiString* string, const DexiString* tail) {
    dexi_check(string);
    dexi_check(tail);
    string_append(string, string_data(tail), tail->size);
}

void dexi_string_cat_str(DexiString* string, const char* tail) {
    dexi_check(string);
    dexi_check(tail);
    string_append(string, tail, strlen(tail));
}

int dexi_string_cat_printf(DexiString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int size = dexi_string_cat_vprintf(string, format, args);
    va_end(args);
    return size;
}

int dexi_string_cat_vprintf(DexiString* string, const char* format, va_list args) {
    dexi_check(string);
    return string_append_vprintf(string, format, args);
}

int dexi_string_printf(DexiString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int size = dexi_string_vprintf(string, format, args);
    va_end(args);
    return size;
}

int dexi_string_vprintf(DexiString* string, const char* format, va_list args) {
    dexi_check(string);
    // The arguments may point into the string being replaced, so the old text has to stay intact
    // until the new one is complete.
    DexiString formatted;
    string_init(&formatted);
    string_append_vprintf(&formatted, format, args);
    string_assign(string, string_data(&formatted), formatted.size);
    free(formatted.heap);
    return static_cast<int>(string->size);
}

// ---- Compare and search ------------------------------------------------------------------------

int dexi_string_cmp(const DexiString* a, const DexiString* b) {
    dexi_check(a);
    dexi_check(b);
    // Compares up to the first zero byte and ignores the stored sizes. The sign gives the byte
    // order of the texts.
    return strcmp(string_data(a), string_data(b));
}

int dexi_string_cmp_str(const DexiString* string, const char* cstr) {
    dexi_check(string);
    dexi_check(cstr);
    return strcmp(string_data(string), cstr);
}

int dexi_string_cmpi_str(const DexiString* string, const char* cstr) {
    dexi_check(string);
    dexi_check(cstr);
    // Which letters count as equal follows the C library's locale.
    return strcasecmp(string_data(string), cstr);
}

bool dexi_string_equal(const DexiString* a, const DexiString* b) {
    return dexi_string_cmp(a, b) == 0;
}

bool dexi_string_equal_str(const DexiString* string, const char* cstr) {
    return dexi_string_cmp_str(string, cstr) == 0;
}

size_t dexi_string_search_str(const DexiString* string, const char* needle, size_t start) {
    dexi_check(string);
    dexi_check(needle);
    // A start equal to the size is let through: strstr then sees an empty text, where only an
    // empty needle matches, at index size.
    if(start > string->size) return DEXI_STRING_FAILURE;
    const char* data = string_data(string);
    const char* found = strstr(data + start, needle);
    return found != nullptr ? static_cast<size_t>(found - data) : DEXI_STRING_FAILURE;
}

size_t dexi_string_search_char(const DexiString* string, char c, size_t start) {
    dexi_check(string);
    if(start >= string->size) return DEXI_STRING_FAILURE;
    const char* data = string_data(string);
    // Unlike strstr, memchr is bounded by the size, so the terminating zero is never searched.
    const void* found = memchr(data + start, c, string->size - start);
    return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data)
                            : DEXI_STRING_FAILURE;
}

size_t dexi_string_search_rchar(const DexiString* string, char c, size_t start) {
    dexi_check(string);
    const char* data = string_data(string);
    // The index runs one above the byte examined, which lets the unsigned counter stop without
    // passing zero. Start is the lowest index that may match: in "a/b/c" a search for '/' gives 3
    // with start 0 and fails with start 4.
    for(size_t index = string->size; index > start; index--) {
        if(data[index - 1] == c) return index - 1;
    }
    return DEXI_STRING_FAILURE;
}

bool dexi_string_start_with(const DexiString* string, const DexiString* prefix) {
    dexi_check(prefix);
    return dexi_string_start_with_str(string, string_data(prefix));
}

bool dexi_string_start_with_str(const DexiString* string, const char* prefix) {
    dexi_check(string);
    dexi_check(prefix);
    // A prefix longer than the text fails at the text's terminating zero, so no length check is
    // needed. An empty prefix matches.
    return strncmp(string_data(string), prefix, strlen(prefix)) == 0;
}

bool dexi_string_end_with(const DexiString* string, const DexiString* suffix) {
    dexi_check(suffix);
    return dexi_string_end_with_str(string, string_data(suffix));
}

bool dexi_string_end_with_str(const DexiString* string, const char* suffix) {
    dexi_check(string);
    dexi_check(suffix);
    size_t length = strlen(suffix);
    // Must come before the subtraction below, which would wrap for a suffix longer than the text.
    if(length > string->size) return false;
    return memcmp(string_data(string) + string->size - length, suffix, length) == 0;
}

// ---- Cut and replace ---------------------------------------------------------------------------

void dexi_string_left(DexiString* string, size_t size) {
    dexi_check(string);
    // A size at or beyond the current one leaves the text unchanged.
    if(size < string->size) string_set_size(string, size);
}

// The size is the number of bytes dropped from the front, not the number kept: 2 turns "abcdef"
// into "cdef". A size past the end empties the string.
void dexi_string_right(DexiString* string, size_t size) {
    dexi_check(string);
    string_splice(string, 0, size, nullptr, 0);
}

void dexi_string_mid(DexiString* string, size_t index, size_t size) {
    // The front goes first so that the second step counts from index: 2 and 3 on "abcdef" give
    // "cdef", then "cde".
    dexi_string_right(string, index);
    dexi_string_left(string, size);
}

void dexi_string_trim(DexiString* string, const char* chars) {
    dexi_check(string);
    dexi_check(chars);
    const char* data = string_data(string);
    // Both scans finish before anything is changed, so the data pointer stays valid throughout. If
    // every byte is to be trimmed, end reaches 0 and the second scan does not run.
    size_t end = string->size;
    while(end > 0 && strchr(chars, data[end - 1]) != nullptr) end--;
    size_t begin = 0;
    while(begin < end && strchr(chars, data[begin]) != nullptr) begin++;
    // Cutting the end leaves the front in place, so begin is still right. Trimming spaces from "
    // ab " gives end 3 and begin 1, hence " ab" and then "ab".
    string_set_size(string, end);
    string_splice(string, 0, begin, nullptr, 0);
}

void dexi_string_replace_at(DexiString* string, size_t position, size_t length,
                            const char* replacement) {
    dexi_check(string);
    dexi_check(replacement);
    // A length running past the end is shortened by string_splice, while a position past the end
    // fails its check.
    string_splice(string, position, length, replacement, strlen(replacement));
}

size_t dexi_string_replace_str(DexiString* string, const char* needle, const char* replacement,
                               size_t start) {
    dexi_check(replacement);
    size_t position = dexi_string_search_str(string, needle, start);
    if(position != DEXI_STRING_FAILURE) {
        // An empty needle is found at start with length 0, so the replacement is inserted there.
        string_splice(string, position, strlen(needle), replacement, strlen(replacement));
    }
    return position;
}

void dexi_string_replace_all_str(DexiString* string, const char* needle, const char* replacement) {
    dexi_check(needle);
    dexi_check(replacement);
    // An empty needle matches everywhere and would never end.
    if(needle[0] == '\0') return;
    size_t step = strlen(replacement);
    size_t position = 0;
    while((position = dexi_string_replace_str(string, needle, replacement, position)) !=
          DEXI_STRING_FAILURE) {
        // Skipping the inserted text keeps it from being searched again, so a replacement that
        // contains the needle still ends. Replacing "a" with "aa" in "aba" hits at 0, continues at
        // 2, hits at 3 and ends with "aabaa".
        position += step;
    }
}

void dexi_string_to_upper_in_place(DexiString* string) {
    dexi_check(string);
    char* data = string_data(string);
    for(size_t index = 0; index < string->size; index++) {
        // Only ASCII letters change; the bytes of multi-byte UTF-8 characters are all 0x80 or
        // above and stay as they are.
        if(data[index] >= 'a' && data[index] <= 'z') data[index] = static_cast<char>(data[index] - 'a' + 'A');
    }
}

// ---- UTF-8 and hash ----------------------------------------------------------------------------

size_t dexi_string_utf8_length(const DexiString* string) {
    dexi_check(string);
    const auto* data = reinterpret_cast<const uint8_t*>(string_data(string));
    size_t length = 0;
    size_t index = 0;
    while(index < string->size) {
        uint8_t lead = data[index];
        size_t continuation;
        if(lead < 0x80) {
            continuation = 0;
        } else if((lead & 0xE0) == 0xC0) {
            continuation = 1;
        } else if((lead & 0xF0) == 0xE0) {
            continuation = 2;
        } else if((lead & 0xF8) == 0xF0) {
            continuation = 3;
        } else {
            return DEXI_STRING_FAILURE;  // a continuation byte without a lead, or no UTF-8 byte
        }
        // Catches a character cut off by the end of the text before its missing bytes are read.
        // The index is below the size here, so the subtraction cannot wrap.
        if(continuation > string->size - index - 1) return DEXI_STRING_FAILURE;
        for(size_t next = 1; next <= continuation; next++) {
            if((data[index + next] & 0xC0) != 0x80) return DEXI_STRING_FAILURE;
        }
        index += continuation + 1;
        length++;
    }
    return length;
}

// FNV-1a: cheap, and good enough for the tables that key on texts.
size_t dexi_string_hash(const DexiString* string) {
    dexi_check(string);
    // Unsigned bytes keep values from 0x80 up from being sign-extended into the upper bits of the
    // hash.
    const auto* data = reinterpret_cast<const uint8_t*>(string_data(string));
    uint64_t hash = 0xcbf29ce484222325ull;
    for(size_t index = 0; index < string->size; index++) {
        hash ^= data[index];
        hash *= 0x100000001b3ull;
    }
    // Where size_t has 32 bits, only the low half of the 64-bit hash is returned, so values differ
    // between platforms.
    return static_cast<size_t>(hash);
}
