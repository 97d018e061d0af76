// One parser behind the three integer widths: it works on the absolute value in 64 bits against
// the width's positive or negative limit, so the lowest value of a signed type is reachable.
#include "toolbox/strint.h"

#include "dexi/core/check.h"

namespace {

struct Limits {
    uint64_t positive;
    uint64_t negative;  // absolute value; 0 for a type without negative values
};

constexpr Limits kInt32Limits{2147483647ull, 2147483648ull};
constexpr Limits kUint32Limits{4294967295ull, 0};
constexpr Limits kInt64Limits{9223372036854775807ull, 9223372036854775808ull};

bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool is_sign(char c) { return c == '+' || c == '-'; }

// Digit value of `c`, or 36 (never below a base) for a character that is not a digit.
uint8_t digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    return 36;
}

StrintParseError parse(const char* text, char** end, uint64_t* magnitude, bool* negative,
                       uint8_t base, const Limits& limits) {
    dexi_check(text);
    dexi_check(base == 0 || (base >= 2 && base <= 36));
    const char* p = text;
    while (is_space(*p)) ++p;

    *negative = false;
    if (is_sign(*p)) {
        *negative = *p == '-';
        ++p;
        if (is_sign(*p)) return StrintParseSignError;
        if (*negative && limits.negative == 0) return StrintParseSignError;
    }

    uint8_t detected_base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        detected_base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        detected_base = 2;
        p += 2;
    } else if (p[0] == '0') {
        detected_base = 8;
        p += 1;
    }
    const uint8_t used_base = base == 0 ? detected_base : base;

    const uint64_t limit = *negative ? limits.negative : limits.positive;
    uint64_t value = 0;
    bool any_digit = false;
    for (;; ++p) {
        const uint8_t digit = digit_value(*p);
        if (digit >= used_base) break;
        if (value > (limit - digit) / used_base) return StrintParseOverflowError;
        value = value * used_base + digit;
        any_digit = true;
    }

    // A lone "0" was taken as the octal prefix: it is the number zero.
    if (!any_digit && detected_base != 8) return StrintParseAbsentError;

    *magnitude = value;
    if (end) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

}  // namespace

StrintParseError strint_to_int32(const char* text, char** end, int32_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error = parse(text, end, &magnitude, &negative, base, kInt32Limits);
    if (error == StrintParseNoError && out) {
        *out = static_cast<int32_t>(negative ? 0 - magnitude : magnitude);
    }
    return error;
}

StrintParseError strint_to_uint32(const char* text, char** end, uint32_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error = parse(text, end, &magnitude, &negative, base, kUint32Limits);
    if (error == StrintParseNoError && out) *out = static_cast<uint32_t>(magnitude);
    return error;
}

StrintParseError strint_to_int64(const char* text, char** end, int64_t* out, uint8_t base) {
    uint64_t magnitude = 0;
    bool negative = false;
    const StrintParseError error = parse(text, end, &magnitude, &negative, base, kInt64Limits);
    if (error == StrintParseNoError && out) {
        *out = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    }
    return error;
}
