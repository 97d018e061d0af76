// "/api/ble": each route is one call of the BLE service. The family never waits for a service that
// is not in the image: without the record every route answers 503.
#include "web_srv/http_api_ble.h"

#include <cstdlib>

#include "ble/ble.h"
#include "dexi/core/record.h"

namespace {

const char* const kStatusNames[BleServiceStatusCount] = {"reset",       "initialization", "disabled", "enabled",
                                                         "connectable", "connected",      "internal error"};

Ble* open_ble(NetConn* c) {
    if (!dexi_record_exists(RECORD_BLE)) {
        http_reply_error(c, 503, "BLE service not available");
        return nullptr;
    }
    return static_cast<Ble*>(dexi_record_open(RECORD_BLE));
}

void close_ble() { dexi_record_close(RECORD_BLE); }

// A call with no answer data: 200, or `status` with `message`.
bool reply_call(const DexiString* path, NetConn* c, bool (*call)(Ble*), int status, const char* message) {
    if (!dexi_string_empty(path)) return false;
    Ble* ble = open_ble(c);
    if (ble == nullptr) return true;
    const bool ok = call(ble);
    close_ble();
    if (ok) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, status, message);
    }
    return true;
}

bool api_ble_enable_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    return reply_call(path, c, ble_start, 404, "Unable to start BLE");
}

bool api_ble_disable_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    return reply_call(path, c, ble_stop, 404, "Unable to stop BLE");
}

bool api_ble_delete_pairing_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    return reply_call(path, c, ble_forget, 503, "Unable to remove pairing");
}

// The phone's address as the co-processor reported it: only the characters of an address pass.
void address_text(const BleState& state, char* out) {
    size_t n = 0;
    for (size_t i = 0; i < kBleRemoteAddressSize && state.remote_device_address[i] != '\0'; i++) {
        const char ch = state.remote_device_address[i];
        const bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (hex || ch == ':') out[n++] = ch;
    }
    out[n] = '\0';
}

bool api_ble_get_state_callback(const DexiString* path, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    if (!dexi_string_empty(path)) return false;
    Ble* ble = open_ble(c);
    if (ble == nullptr) return true;
    BleState state{};
    const bool ok = ble_get_state(ble, &state);
    close_ble();
    if (!ok || state.status >= BleServiceStatusCount) {
        http_reply_error(c, 400, "Bad Request");
    } else if (state.status == BleServiceStatusError) {
        http_reply_error(c, 400, kStatusNames[BleServiceStatusError]);
    } else if (state.status == BleServiceStatusConnected) {
        char address[kBleRemoteAddressSize + 1];
        address_text(state, address);
        net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"status\":\"%s\",\"address\":\"%s\"}\n", kStatusNames[state.status],
                       address);
    } else {
        net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"status\":\"%s\"}\n", kStatusNames[state.status]);
    }
    return true;
}

const HttpHandler kBleRoutes[] = {
    {"enable", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_ble_enable_callback, nullptr, nullptr, nullptr, nullptr},
    {"disable", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_ble_disable_callback, nullptr, nullptr, nullptr, nullptr},
    {"status", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, api_ble_get_state_callback, nullptr, nullptr, nullptr, nullptr},
    {"pairing", HttpMethodDelete, HttpHandlerCustom, nullptr, nullptr, api_ble_delete_pairing_callback, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* http_api_ble_alloc(void) {
    auto* family = static_cast<ApiBleCtx*>(calloc(1, sizeof(ApiBleCtx)));
    http_handler_add_table(&family->handlers, kBleRoutes, sizeof(kBleRoutes) / sizeof(kBleRoutes[0]));
    return family;
}

void http_api_ble_free(void* ctx) {
    auto* family = static_cast<ApiBleCtx*>(ctx);
    http_handler_list_free(&family->handlers);
    free(family);
}

const HttpHandler* http_api_ble_routes(size_t* count) {
    *count = sizeof(kBleRoutes) / sizeof(kBleRoutes[0]);
    return kBleRoutes;
}

bool http_api_ble_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiBleCtx*>(ctx)->handlers, c, hm);
}

const char* http_api_ble_status_name(uint8_t status) {
    return status < BleServiceStatusCount ? kStatusNames[status] : "unknown";
}
