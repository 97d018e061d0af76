// The proxy's request check over the HTTP parser the web server's engine uses.
#include "mqtt_http_proxy/mqtt_http_proxy_check.h"

#include <http_parser.h>

#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

// Decides whether a payload may pass as one HTTP/1.x API request, and if not, for what reason.
// mqtt_http_proxy_check parses a copy of the bytes with http_parser, whose callbacks gather the
// URL and the header facts in a Parsed on the stack, and then judges those. The tests run from
// syntax to path, block list and upgrade, and the first that fails gives the verdict, so a blocked
// request that also asks for an upgrade is reported as blocked. Calls share no changing state.
constexpr MqttHttpProxyBlocklistEntry kBlocklist[] = {
    {"update", MqttHttpProxyMethodIdPost},
};

struct Parsed {
    std::string url;
    std::string field;
    std::string connection;
    bool has_websocket_key = false;
    // Set once a value has been seen, so that the next piece of a header name is known to start a
    // new header.
    bool in_value = false;
    bool complete = false;
};

Parsed* parsed_of(http_parser* parser) { return static_cast<Parsed*>(parser->data); }

void end_header(Parsed* p, std::string_view value) {
    if (strcasecmp(p->field.c_str(), "Connection") == 0) p->connection.append(value);
    if (strcasecmp(p->field.c_str(), "Sec-WebSocket-Key") == 0) p->has_websocket_key = true;
}

// http_parser may hand over a URL in several pieces, so they are appended.
int on_url(http_parser* parser, const char* at, size_t length) {
    parsed_of(parser)->url.append(at, length);
    return 0;
}

// A name split as "Conn" and "ection" is joined, while a name that comes after a value first
// clears the old one.
int on_header_field(http_parser* parser, const char* at, size_t length) {
    Parsed* p = parsed_of(parser);
    if (p->in_value) {
        p->field.clear();
        p->in_value = false;
    }
    p->field.append(at, length);
    return 0;
}

int on_header_value(http_parser* parser, const char* at, size_t length) {
    Parsed* p = parsed_of(parser);
    p->in_value = true;
    end_header(p, std::string_view(at, length));
    return 0;
}

// One request per message: the parser stops after the first, so bytes after it (a second,
// unchecked request) make the payload invalid.
int on_message_complete(http_parser* parser) {
    parsed_of(parser)->complete = true;
    http_parser_pause(parser, 1);
    return 0;
}

const http_parser_settings kSettings = [] {
    // Callbacks left null are skipped by the parser, so a body is parsed for its length but not
    // kept.
    http_parser_settings settings{};
    settings.on_url = on_url;
    settings.on_header_field = on_header_field;
    settings.on_header_value = on_header_value;
    settings.on_message_complete = on_message_complete;
    return settings;
}();

// The web server maps method names without regard to letter case.
MqttHttpProxyMethodId method_id(unsigned method) {
    switch (method) {
        case HTTP_GET: return MqttHttpProxyMethodIdGet;
        case HTTP_POST: return MqttHttpProxyMethodIdPost;
        case HTTP_DELETE: return MqttHttpProxyMethodIdDelete;
        // Methods such as PUT are not refused for this; the id just matches no entry of
        // kBlocklist.
        default: return MqttHttpProxyMethodIdMax;
    }
}

// The request's method token as sent, for the server's case-blind mapping: the parser itself
// knows only upper-case tokens, so the head is read again with letters raised.
std::string raised_head(const char* data, size_t size) {
    std::string head(data, size);
    const size_t space = head.find(' ');
    // Letters change only up to the first space, so "post /api/Log" becomes "POST /api/Log" with
    // its path intact. The length stays the same, which the comparison with the parser's byte
    // count relies on. Without a space, find gives npos and the size check ends the loop.
    for (size_t i = 0; i < space && i < head.size(); ++i) {
        if (head[i] >= 'a' && head[i] <= 'z') head[i] = char(head[i] - 'a' + 'A');
    }
    return head;
}

bool connection_has_upgrade(const std::string& value) {
    size_t start = 0;
    while (start <= value.size()) {
        // In "keep-alive, Upgrade" the comma is at 10, so the second token starts at 11 and
        // matches once its blank is trimmed. The last token has no comma and runs to the end.
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string_view token(value.data() + start, comma - start);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        if (token.size() == 7 && strncasecmp(token.data(), "upgrade", 7) == 0) return true;
        start = comma + 1;
    }
    return false;
}

// The API path as the route tree sees it: the levels below "/api/" with empty ones skipped, since
// each level of the tree drops the slash that leads it and matches by prefix.
std::string route_path(std::string_view below_api) {
    std::string path;
    size_t start = 0;
    while (start <= below_api.size()) {
        size_t slash = below_api.find('/', start);
        // For "/api//update/" the input is "/update/": the empty levels at both ends add nothing
        // and the result is "update", the form in which block-list names are written.
        if (slash == std::string_view::npos) slash = below_api.size();
        if (slash > start) {
            if (!path.empty()) path.push_back('/');
            path.append(below_api.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return path;
}

}  // namespace

MqttHttpProxyVerdict mqtt_http_proxy_check(const void* data, size_t size) {
    if (data == nullptr || size == 0) return MqttHttpProxyNotHttp;
    const std::string head = raised_head(static_cast<const char*>(data), size);
    Parsed parsed;
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &parsed;
    const size_t used = http_parser_execute(&parser, &kSettings, head.data(), head.size());
    const http_errno error = HTTP_PARSER_ERRNO(&parser);
    // The pause in on_message_complete ends a good parse with HPE_PAUSED, so that counts as
    // success. A request cut short can still give HPE_OK, which is why complete is tested too, and
    // used falls below the size when bytes follow the first request.
    if ((error != HPE_OK && error != HPE_PAUSED) || !parsed.complete || used != head.size()) return MqttHttpProxyNotHttp;
    if (parser.http_major != 1) return MqttHttpProxyNotHttp;  // the server answers only HTTP/1.x

    http_parser_url url;
    http_parser_url_init(&url);
    // Splitting the URL keeps a query out of the path comparison: "/api/update?x=1" is judged as
    // "/api/update".
    if (http_parser_parse_url(parsed.url.data(), parsed.url.size(), 0, &url) != 0 ||
        (url.field_set & (1 << UF_PATH)) == 0) {
        return MqttHttpProxyNotHttp;
    }
    const std::string_view path(parsed.url.data() + url.field_data[UF_PATH].off, url.field_data[UF_PATH].len);
    static constexpr std::string_view kApi = "/api/";
    if (path.size() <= kApi.size() || path.substr(0, kApi.size()) != kApi) return MqttHttpProxyNotApi;

    const MqttHttpProxyMethodId id = method_id(parser.method);
    const std::string api_path = route_path(path.substr(kApi.size()));
    // "/api//" is long enough for the length test above but has no level left once the empty ones
    // are skipped.
    if (api_path.empty()) return MqttHttpProxyNotApi;
    for (const MqttHttpProxyBlocklistEntry& entry : kBlocklist) {
        if (entry.id == id && api_path == entry.name) return MqttHttpProxyBlocked;
    }
    // A Sec-WebSocket-Key header is enough with any method, whereas an "upgrade" token in
    // Connection counts by itself only for GET, the method of a WebSocket handshake.
    if (parser.upgrade || parsed.has_websocket_key ||
        (id == MqttHttpProxyMethodIdGet && connection_has_upgrade(parsed.connection))) {
        return MqttHttpProxyUpgrade;
    }
    return MqttHttpProxyValid;
}

bool mqtt_http_proxy_request_is_valid(const void* data, size_t size) {
    return mqtt_http_proxy_check(data, size) == MqttHttpProxyValid;
}

const char* mqtt_http_proxy_verdict_text(MqttHttpProxyVerdict verdict) {
    switch (verdict) {
        case MqttHttpProxyValid: return "valid";
        case MqttHttpProxyNotHttp: return "not one complete HTTP request";
        case MqttHttpProxyNotApi: return "not an API path";
        case MqttHttpProxyBlocked: return "blocked";
        case MqttHttpProxyUpgrade: return "a WebSocket upgrade";
    }
    // Reached only by a value outside the enum; having no default lets compilers warn when a new
    // verdict lacks a text.
    return "?";
}
