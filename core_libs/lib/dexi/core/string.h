// DexiString: a growable text that always ends with a zero byte. Texts of up to 7 bytes live in the
// object itself; longer ones in a heap buffer that grows as needed. Sizes and indexes are in bytes;
// searches report a miss as DEXI_STRING_FAILURE.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define DEXI_STRING_FAILURE ((size_t)-1)

typedef struct DexiString DexiString;

#ifdef __cplusplus
extern "C" {
#endif

DexiString* dexi_string_alloc(void);
DexiString* dexi_string_alloc_set(const DexiString* source);
DexiString* dexi_string_alloc_set_str(const char* cstr);
DexiString* dexi_string_alloc_printf(const char* format, ...)
    __attribute__((__format__(__printf__, 1, 2)));
DexiString* dexi_string_alloc_vprintf(const char* format, va_list args);
void dexi_string_free(DexiString* string);

size_t dexi_string_size(const DexiString* string);
bool dexi_string_empty(const DexiString* string);
// Makes room for a text of `size` bytes without further allocation.
void dexi_string_reserve(DexiString* string, size_t size);
void dexi_string_reset(DexiString* string);

const char* dexi_string_get_cstr(const DexiString* string);
char dexi_string_get_char(const DexiString* string, size_t index);
void dexi_string_set_char(DexiString* string, size_t index, char c);

void dexi_string_set(DexiString* string, const DexiString* source);
void dexi_string_set_str(DexiString* string, const char* cstr);
// `length` bytes of `source` from `offset` (fewer when the source ends first).
void dexi_string_set_n(DexiString* string, const DexiString* source, size_t offset, size_t length);
// Takes over the content of `source` and frees it.
void dexi_string_move(DexiString* string, DexiString* source);

void dexi_string_push_back(DexiString* string, char c);
void dexi_string_cat(DexiString* string, const DexiString* tail);
void dexi_string_cat_str(DexiString* string, const char* tail);
// Return the size of the whole text afterwards.
int dexi_string_cat_printf(DexiString* string, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));
int dexi_string_cat_vprintf(DexiString* string, const char* format, va_list args);
int dexi_string_printf(DexiString* string, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));
int dexi_string_vprintf(DexiString* string, const char* format, va_list args);

int dexi_string_cmp(const DexiString* a, const DexiString* b);
int dexi_string_cmp_str(const DexiString* string, const char* cstr);
int dexi_string_cmpi_str(const DexiString* string, const char* cstr);
bool dexi_string_equal(const DexiString* a, const DexiString* b);
bool dexi_string_equal_str(const DexiString* string, const char* cstr);

size_t dexi_string_search_str(const DexiString* string, const char* needle, size_t start);
size_t dexi_string_search_char(const DexiString* string, char c, size_t start);
// The last occurrence at or after `start`.
size_t dexi_string_search_rchar(const DexiString* string, char c, size_t start);

bool dexi_string_start_with(const DexiString* string, const DexiString* prefix);
bool dexi_string_start_with_str(const DexiString* string, const char* prefix);
bool dexi_string_end_with(const DexiString* string, const DexiString* suffix);
bool dexi_string_end_with_str(const DexiString* string, const char* suffix);

// Keeps the first `size` bytes.
void dexi_string_left(DexiString* string, size_t size);
// Removes the first `size` bytes.
void dexi_string_right(DexiString* string, size_t size);
void dexi_string_mid(DexiString* string, size_t index, size_t size);
// Removes every character of `chars` from both ends.
void dexi_string_trim(DexiString* string, const char* chars);

void dexi_string_replace_at(DexiString* string, size_t position, size_t length,
                            const char* replacement);
// Replaces the first occurrence at or after `start`; returns its index or DEXI_STRING_FAILURE.
size_t dexi_string_replace_str(DexiString* string, const char* needle, const char* replacement,
                               size_t start);
void dexi_string_replace_all_str(DexiString* string, const char* needle, const char* replacement);

void dexi_string_to_upper_in_place(DexiString* string);

// Code points, or DEXI_STRING_FAILURE for an invalid sequence.
size_t dexi_string_utf8_length(const DexiString* string);

size_t dexi_string_hash(const DexiString* string);

#ifdef __cplusplus
}
#endif
