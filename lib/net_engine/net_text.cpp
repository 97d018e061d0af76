// Text helpers of the engine: replies, status texts, query variables, URL decoding, glob matching,
// base64 and JSON string escaping.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "net_engine_i.h"

namespace {

// Builds and parses the small texts HTTP needs without allocating: results go into the caller's
// buffer or through net_printf and net_send to a connection. The decoders signal failure with a
// negative number, whereas the base64 encoder returns 0. net_http_get_var locates a raw value and
// leaves unescaping to net_url_decode, both base64 directions share one alphabet table, and
// net_print_json_str consults utf8_sequence before it copies non-ASCII bytes. Nothing is
// remembered between calls.
struct StatusText {
    int status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {204, "No Content"},
    {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"}, {304, "Not Modified"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
    {405, "Method Not Allowed"}, {408, "Request Timeout"}, {409, "Conflict"},
    {411, "Length Required"}, {413, "Payload Too Large"}, {415, "Unsupported Media Type"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// strchr also finds the terminator, so a zero byte is ruled out first; otherwise it would count as
// value 64.
int base64_value(char c) {
    const char* p = c != 0 ? strchr(kBase64, c) : nullptr;
    return p != nullptr ? static_cast<int>(p - kBase64) : -1;
}

}  // namespace

const char* net_http_status_text(int status) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) return entry.text;
    }
    return "Unknown";
}

// `headers` is pasted in as it stands, so each header in it must end with "\r\n"; null means none.
// The format is run twice, so its arguments must give the same text both times. If formatting
// fails, the reply has Content-Length 0 and no body.
void net_http_reply(NetConn* c, int status, const char* headers, const char* format, ...) {
    // The body is formatted first so its length is known; it goes straight into the send buffer.
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up a va_list, so it works on a copy and leaves `args` at the start for the
    // pass that sends.
    va_copy(copy, args);
    int body = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    net_printf(c, "HTTP/1.1 %d %s\r\n%sContent-Length: %d\r\n\r\n", status, net_http_status_text(status),
               headers != nullptr ? headers : "", body < 0 ? 0 : body);
    // A reply to HEAD announces its body's length and leaves the body out.
    if (body > 0 && !c->priv->head_request) net_vprintf(c, format, args);
    va_end(args);
}

// The result points into `cstr` and does not own it; null gives a null pointer with length 0.
NetStr net_str(const char* cstr) { return {cstr, cstr != nullptr ? strlen(cstr) : 0}; }

bool net_str_equal_nocase(NetStr a, const char* b) {
    size_t n = strlen(b);
    return a.len == n && strncasecmp(a.ptr, b, n) == 0;
}

// Returns the decoded length without the terminator, or -1 for a broken escape or a buffer that is
// too small. On failure dst may hold a partial text with no terminator. `form` turns '+' into a
// space, as query strings need.
long net_url_decode(const char* text, size_t size, char* dst, size_t dst_size, bool form) {
    size_t out = 0;
    for (size_t i = 0; i < size; i++) {
        char ch = text[i];
        if (ch == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and fails, "%41" has size 3
            // and becomes 'A'.
            if (i + 2 >= size) return -1;
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return -1;
            ch = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (form && ch == '+') {
            ch = ' ';
        }
        // Keeps one byte free for the terminator, so a buffer of 4 holds at most 3 characters.
        if (out + 1 >= dst_size) return -1;
        dst[out++] = ch;
    }
    // Reached with a full count only when dst_size is 0 and the text is empty; there is no room
    // even for the terminator.
    if (out >= dst_size) return -1;
    dst[out] = '\0';
    return static_cast<long>(out);
}

// Returns the length of the first matching variable. In "ab=1&a=x+y" the name "a" skips "ab",
// because 'b' follows where '=' or the end must be, and yields "x y". Names are compared as
// written, without decoding.
int net_http_get_var(const NetStr* query, const char* name, char* dst, size_t dst_size) {
    if (dst_size > 0) dst[0] = '\0';
    if (query == nullptr || query->ptr == nullptr) return NetVarAbsent;
    size_t name_len = strlen(name);
    const char* p = query->ptr;
    const char* end = query->ptr + query->len;
    while (p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', static_cast<size_t>(end - p)));
        const char* pair_end = amp != nullptr ? amp : end;
        if (static_cast<size_t>(pair_end - p) >= name_len && strncmp(p, name, name_len) == 0 &&
            (p + name_len == pair_end || p[name_len] == '=')) {
            // Steps over '=' when there is one; a bare "a" gives an empty value and length 0,
            // which differs from NetVarAbsent.
            const char* value = p + name_len + (p + name_len < pair_end ? 1 : 0);
            long n = net_url_decode(value, static_cast<size_t>(pair_end - value), dst, dst_size, true);
            // A broken escape ends here as well as a value that does not fit; the partial text is
            // wiped in both cases.
            if (n < 0) {
                if (dst_size > 0) dst[0] = '\0';
                return NetVarTooLong;
            }
            return static_cast<int>(n);
        }
        // After the last pair this lies beyond `end`, which stops the loop.
        p = pair_end + 1;
    }
    return NetVarAbsent;
}

// The whole text must match. '?' stands for one character, '*' for any run and '#' for a run
// without '/': "/api/#" matches "/api/a" but not "/api/a/b". A wildcard first takes nothing and
// grows by one character each time the rest fails to match.
bool net_match(NetStr text, const char* pattern) {
    size_t i = 0, j = 0, n = text.len, m = strlen(pattern);
    size_t star_j = SIZE_MAX, star_i = 0;
    bool star_crosses_slash = true;
    while (i < n) {
        // A wildcard in the pattern is kept out of the literal comparison, even when the text
        // holds the same character.
        if (j < m && (pattern[j] == '?' || pattern[j] == text.ptr[i]) && pattern[j] != '*' && pattern[j] != '#') {
            i++, j++;
        } else if (j < m && (pattern[j] == '*' || pattern[j] == '#')) {
            star_crosses_slash = pattern[j] == '*';
            star_j = j++;
            star_i = i;
        } else if (star_j != SIZE_MAX && (star_crosses_slash || text.ptr[star_i] != '/')) {
            j = star_j + 1;
            i = ++star_i;
        } else {
            return false;
        }
    }
    while (j < m && (pattern[j] == '*' || pattern[j] == '#')) j++;
    return j == m;
}

size_t net_base64_encode(const uint8_t* data, size_t size, char* dst, size_t dst_size) {
    // Each started group of three bytes becomes four characters: 2 bytes need 4, plus 1 for the
    // terminator. A smaller buffer is left untouched and gives 0, the same result as empty input.
    size_t need = (size + 2) / 3 * 4;
    if (dst_size < need + 1) return 0;
    size_t out = 0;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < size) v |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < size) v |= data[i + 2];
        dst[out++] = kBase64[(v >> 18) & 63];
        dst[out++] = kBase64[(v >> 12) & 63];
        dst[out++] = i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
        dst[out++] = i + 2 < size ? kBase64[v & 63] : '=';
    }
    dst[out] = '\0';
    return out;
}

// Returns the byte count, or -1. "TWE=" has the values 19, 22, 4 and one pad, giving the word
// 0x4D6100; two bytes are kept, 0x4D and 0x61, which is "Ma". No terminator is added.
long net_base64_decode(const char* text, size_t size, uint8_t* dst, size_t dst_size) {
    if (size % 4 != 0) return -1;
    size_t out = 0;
    for (size_t i = 0; i < size; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            char ch = text[i + k];
            // Padding is accepted only in the last two places of the final group.
            if (ch == '=' && i + 4 == size && k >= 2) {
                v[k] = 0;
                pad++;
            } else if (pad > 0 || (v[k] = base64_value(ch)) < 0) {
                return -1;
            }
        }
        uint32_t word = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        size_t bytes = 3 - static_cast<size_t>(pad);
        // Checked for each group before writing, so dst is never overrun, though earlier groups
        // are already in it when this fails.
        if (out + bytes > dst_size) return -1;
        for (size_t k = 0; k < bytes; k++) dst[out++] = static_cast<uint8_t>(word >> (16 - 8 * k));
    }
    return static_cast<long>(out);
}

namespace {

// Length of the well-formed UTF-8 sequence at `text` (1 to 4), or 0 when it is not one: a stray
// continuation byte, a short or overlong sequence, a surrogate or a code point past U+10FFFF.
size_t utf8_sequence(const unsigned char* text, size_t size) {
    unsigned char lead = text[0];
    // Leads 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences begin at 0xC2;
    // lower bytes from 0x80 get length 0.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead >= 0xF5 || length == 0 || length > size) return 0;
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80) return 0;
    }
    // The second byte exists here, because `length` is at least 2 and was checked against `size`.
    if (lead == 0xE0 && text[1] < 0xA0) return 0;   // overlong
    if (lead == 0xED && text[1] >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && text[1] < 0x90) return 0;   // overlong
    if (lead == 0xF4 && text[1] >= 0x90) return 0;  // past U+10FFFF
    return length;
}

}  // namespace

// Writes the text as a quoted JSON string straight to the connection. The result adds up what
// net_printf returns and the raw bytes passed to net_send, the two quotes included.
size_t net_print_json_str(NetConn* c, const char* text, size_t size) {
    size_t n = net_printf(c, "\"");
    for (size_t i = 0; i < size; i++) {
        auto ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x80) {
            // Well-formed UTF-8 goes as it is; any other byte as its own code point, so the
            // document stays valid JSON whatever text it quotes.
            size_t length = utf8_sequence(reinterpret_cast<const unsigned char*>(text) + i, size - i);
            if (length == 0) {
                n += net_printf(c, "\\u%04x", ch);
            } else {
                net_send(c, text + i, length);
                n += length;
                // The loop adds the last step itself, so a three-byte sequence moves on by 2 here.
                i += length - 1;
            }
            continue;
        }
        switch (ch) {
            case '"': n += net_printf(c, "\\\""); break;
            case '\\': n += net_printf(c, "\\\\"); break;
            case '\n': n += net_printf(c, "\\n"); break;
            case '\r': n += net_printf(c, "\\r"); break;
            case '\t': n += net_printf(c, "\\t"); break;
            case '\b': n += net_printf(c, "\\b"); break;
            case '\f': n += net_printf(c, "\\f"); break;
            default:
                if (ch < 0x20) {
                    n += net_printf(c, "\\u%04x", ch);
                } else {
                    net_send(c, &ch, 1);
                    n++;
                }
        }
    }
    return n + net_printf(c, "\"");
}
