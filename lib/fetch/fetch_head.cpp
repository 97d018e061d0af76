// Reading what the client needs of a server's answer: the URL it connects to and the status line
// and Content-Length of the response head. Both read outside input and have a fuzz target.
#include <cstdio>
#include <cstring>

#include "fetch/fetch_client.h"

namespace {

bool equal_nocase(const char* a, size_t a_size, const char* b) {
    const size_t b_size = strlen(b);
    if (a_size != b_size) return false;
    for (size_t i = 0; i < a_size; i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Digits only, no sign, no overflow of 64 bits.
bool parse_decimal(const char* text, size_t size, uint64_t* out) {
    while (size > 0 && (*text == ' ' || *text == '\t')) text++, size--;
    while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\t')) size--;
    if (size == 0 || size > 19) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < size; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    *out = value;
    return true;
}

bool parse_status_line(const char* line, size_t size, int* status) {
    if (size < 12 || memcmp(line, "HTTP/1.", 7) != 0 || (line[7] != '0' && line[7] != '1') || line[8] != ' ') {
        return false;
    }
    for (int i = 9; i < 12; i++) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    if (size > 12 && line[12] != ' ') return false;
    *status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return *status >= 100;
}

}  // namespace

bool fetch_response_head_parse(const char* head, size_t size, FetchResponseHead* out) {
    *out = FetchResponseHead{};
    if (head == nullptr) return false;
    size_t start = 0;
    bool first = true;
    bool conflicting = false;
    while (start < size) {
        const char* end = static_cast<const char*>(memchr(head + start, '\n', size - start));
        size_t line_end = end != nullptr ? size_t(end - head) : size;
        size_t length = line_end - start;
        if (length > 0 && head[start + length - 1] == '\r') length--;
        const char* line = head + start;
        if (first) {
            if (!parse_status_line(line, length, &out->status)) return false;
            first = false;
        } else if (length == 0) {
            break;
        } else if (const char* colon = static_cast<const char*>(memchr(line, ':', length)); colon != nullptr) {
            if (equal_nocase(line, size_t(colon - line), "content-length")) {
                uint64_t value = 0;
                const bool valid = parse_decimal(colon + 1, length - size_t(colon + 1 - line), &value);
                if (!valid || (out->has_length && value != out->content_length)) conflicting = true;
                out->has_length = true;
                out->content_length = value;
            }
        }
        start = line_end + 1;
    }
    if (first) return false;
    // Two different lengths, or one that is no number: the body's end is unknown, so no
    // download can be complete.
    if (conflicting) return false;
    return true;
}

bool fetch_url_parse(const char* url, FetchUrl* out) {
    *out = FetchUrl{};
    if (url == nullptr) return false;
    const char* rest = url;
    if (strncmp(url, "http://", 7) == 0) {
        rest = url + 7;
    } else if (strncmp(url, "https://", 8) == 0) {
        rest = url + 8;
        out->secure = true;
    } else if (strstr(url, "://") != nullptr) {
        return false;
    }
    const char* slash = strchr(rest, '/');
    const size_t authority = slash != nullptr ? size_t(slash - rest) : strlen(rest);
    const char* colon = static_cast<const char*>(memchr(rest, ':', authority));
    const size_t host_size = colon != nullptr ? size_t(colon - rest) : authority;
    if (host_size == 0 || host_size >= sizeof out->host) return false;
    memcpy(out->host, rest, host_size);
    out->port = out->secure ? 443 : 80;
    if (colon != nullptr) {
        uint64_t port = 0;
        if (!parse_decimal(colon + 1, authority - host_size - 1, &port) || port == 0 || port > 65535) return false;
        out->port = uint16_t(port);
    }
    const char* target = slash != nullptr ? slash : "/";
    if (strlen(target) >= sizeof out->target) return false;
    for (const char* p = target; *p != '\0'; p++) {
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7F) return false;  // no line breaks into the request
    }
    snprintf(out->target, sizeof out->target, "%s", target);
    return true;
}
