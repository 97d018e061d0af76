// The routes of the Wi-Fi and Matter families, answered while the service behind each
// does not exist: 503 with the family's text, without opening (and so waiting for) its record.
// Each family replaces its entry here with its own file when its service lands.
#include "web_srv/http_api_wireless.h"

#include <cstring>
#include <initializer_list>

#include "dexi/core/record.h"

namespace {

struct ServiceRoutes {
    const char* record;
    const char* unavailable;
    const char* const* routes;  // below the family, null-terminated
};

constexpr const char* kWifiRoutes[] = {"networks", "connect", "disconnect", "status", nullptr};
constexpr const char* kMatterRoutes[] = {"endpoint/1", "commissioning", nullptr};

constexpr ServiceRoutes kWifi = {"wifi", "WiFi service not available", kWifiRoutes};
constexpr ServiceRoutes kMatter = {"matter", "Matter unavailable", kMatterRoutes};

bool answer_unavailable(const ServiceRoutes& family, const DexiString* path, NetConn* c) {
    if (dexi_record_exists(family.record)) return false;
    for (const char* const* route = family.routes; *route != nullptr; route++) {
        if (dexi_string_equal_str(path, *route)) {
            http_reply_error(c, 503, family.unavailable);
            return true;
        }
    }
    return false;
}

}  // namespace

const char* const* http_api_wireless_routes(const char* family) {
    for (const ServiceRoutes* routes : {&kWifi, &kMatter}) {
        if (strcmp(routes->record, family) == 0) return routes->routes;
    }
    return nullptr;
}

bool http_api_wifi_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    return answer_unavailable(kWifi, path, c);
}

bool http_api_matter_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    return answer_unavailable(kMatter, path, c);
}
