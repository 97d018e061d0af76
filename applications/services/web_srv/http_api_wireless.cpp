// The routes of the Bluetooth family, answered while the service behind it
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

constexpr const char* kBleRoutes[] = {"enable", "disable", "status", "pairing", nullptr};

constexpr ServiceRoutes kBle = {"ble", "BLE service not available", kBleRoutes};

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
    for (const ServiceRoutes* routes : {&kBle}) {
        if (strcmp(routes->record, family) == 0) return routes->routes;
    }
    return nullptr;
}

bool http_api_ble_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    return answer_unavailable(kBle, path, c);
}
