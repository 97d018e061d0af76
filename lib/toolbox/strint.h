// Integer parsing with precise error kinds: unlike strtol, a sign error, a missing number and an
// overflow are told apart, and the caller decides about trailing text from the end position.
#pragma once

#include <cstdint>

enum StrintParseError : uint8_t {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
};

#ifdef __cplusplus
extern "C" {
#endif

// `end` (optional) receives the position just after the last digit and `out` (optional) the
// value, both only on success. `base` 0 detects the base from a "0x", "0b" or "0" prefix; any
// other base is used as given, but such a prefix is skipped all the same.
StrintParseError strint_to_int32(const char* text, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* text, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* text, char** end, int64_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
