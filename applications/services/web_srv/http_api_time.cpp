// "/api/time": GET of the local time, POST "timestamp" to set the board's clock, GET and POST
// "timezone", GET "tzlist". The RTC holds UTC with two year digits after 2000, so a timestamp
// whose UTC year lies outside 2000 to 2099 is refused instead of being stored as another year; a
// zone is found by its name or the first name it begins, and the table's full name is what the
// settings keep.
#include "web_srv/http_api_time.h"

#include <cstdlib>
#include <string>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "sntp/sntp.h"
#include "time_zones/datetime.h"
#include "time_zones/tzutil.h"

namespace {

constexpr const char* kTag = "HttpTime";

// The time service, or null (after a 503) when it does not run: the family never waits for it.
Sntp* open_sntp(NetConn* c) {
    if (!dexi_record_exists(RECORD_SNTP)) {
        http_reply_error(c, 503, "Time service not available");
        return nullptr;
    }
    return static_cast<Sntp*>(dexi_record_open(RECORD_SNTP));
}

void close_sntp() { dexi_record_close(RECORD_SNTP); }

void append_json_string(std::string& out, const char* text) {
    out += '"';
    for (const char* p = text; *p != '\0'; p++) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\') out += '\\';
        if (ch < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", ch);
            out += escaped;
        } else {
            out += static_cast<char>(ch);
        }
    }
    out += '"';
}

bool api_time_get_timestamp_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage*, void*) {
    if (!dexi_string_empty(path)) return false;
    if (method != HttpMethodGet) {
        http_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    Sntp* sntp = open_sntp(c);
    if (sntp == nullptr) return true;
    const LocalTime local = sntp_get_local_time(sntp);
    close_sntp();
    char text[kDatetimeTimestampSize];
    datetime_format_timestamp(&local, text);
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"timestamp\":\"%s\"}\n", text);
    return true;
}

bool api_time_set_timestamp_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    char text[kApiTimeTimestampMax + 1];
    DateTimeMs utc{};
    if (net_http_get_var(&hm->query, "timestamp", text, sizeof(text)) <= 0 ||
        !datetime_parse_timestamp(text, &utc.date_time) || !datetime_is_rtc_year(&utc.date_time)) {
        for (char* p = text; *p != '\0'; p++) {
            if (static_cast<unsigned char>(*p) < 0x20) *p = '?';  // the client's text never breaks a log line
        }
        DEXI_LOG_W(kTag, "Error parsing timestamp: %s", text);
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    dexi_hal_rtc_set_datetime(&utc);  // milliseconds 0
    http_reply_ok(c);
    return true;
}

void set_timezone(Sntp* sntp, NetConn* c, NetHttpMessage* hm) {
    char name[kApiTimeZoneNameMax + 1];
    SntpSettings settings{};
    sntp_get_settings(sntp, &settings);
    // An empty name would begin every zone's name: it names none.
    if (net_http_get_var(&hm->query, "timezone", name, sizeof(name)) <= 0 ||
        !utz_get_zone_by_name(name, &settings.timezone)) {
        http_reply_error(c, 400, "Bad Request");
        return;
    }
    if (!sntp_set_settings(sntp, &settings)) {
        http_reply_error(c, 500, "Failed to save timezone");
        return;
    }
    DEXI_LOG_D(kTag, "Set timezone %s", settings.timezone.name);
    http_reply_ok(c);
}

bool api_time_timezone_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    Sntp* sntp = open_sntp(c);
    if (sntp == nullptr) return true;
    if (method == HttpMethodGet) {
        SntpSettings settings{};
        sntp_get_settings(sntp, &settings);
        std::string body = "{\"timezone\":";
        append_json_string(body, settings.timezone.name);
        body += "}\n";
        net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s", body.c_str());
    } else {
        set_timezone(sntp, c, hm);
    }
    close_sntp();
    return true;
}

bool api_time_get_timezone_list_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    if (!dexi_string_empty(path)) return false;
    const DateTimeMs now = dexi_hal_rtc_get_datetime();
    TzutilTzInfoList list = tzutil_compile_zone_list(&now.date_time);
    std::string body = "{\"list\":[";
    for (size_t i = 0; i < list.count; i++) {
        const TzutilTzInfo& zone = list.entries[i];
        char offset[kDatetimeOffsetSize];
        char abbreviation[kUtzAbbreviationSize];
        datetime_format_offset(&zone.offset, offset);
        utz_format_abbreviation(zone.abbr_formatter, zone.abbr_param, abbreviation, sizeof(abbreviation));
        if (i > 0) body += ',';
        body += "{\"name\":";
        append_json_string(body, zone.name);
        body += ",\"offset\":\"";
        body += offset;
        body += "\",\"abbr\":";
        append_json_string(body, abbreviation);
        body += '}';
    }
    body += "]}";
    tzutil_info_list_free(&list);
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s", body.c_str());
    return true;
}

// In matching order: "" first, declining every longer path so the named routes get them.
const HttpHandler kTimeRoutes[] = {
    {"", HttpMethodAny, HttpHandlerCustom, nullptr, nullptr, api_time_get_timestamp_callback, nullptr, nullptr, nullptr, nullptr},
    {"timestamp", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_time_set_timestamp_callback, nullptr, nullptr, nullptr, nullptr},
    {"timezone", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_time_timezone_callback, nullptr, nullptr, nullptr, nullptr},
    {"tzlist", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, api_time_get_timezone_list_callback, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* http_api_time_alloc(void) {
    auto* time = static_cast<ApiTimeCtx*>(calloc(1, sizeof(ApiTimeCtx)));
    http_handler_add_table(&time->handlers, kTimeRoutes, sizeof(kTimeRoutes) / sizeof(kTimeRoutes[0]));
    return time;
}

void http_api_time_free(void* ctx) {
    auto* time = static_cast<ApiTimeCtx*>(ctx);
    http_handler_list_free(&time->handlers);
    free(time);
}

const HttpHandler* http_api_time_routes(size_t* count) {
    *count = sizeof(kTimeRoutes) / sizeof(kTimeRoutes[0]);
    return kTimeRoutes;
}

bool http_api_time_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiTimeCtx*>(ctx)->handlers, c, hm);
}
