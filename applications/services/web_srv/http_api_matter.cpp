// "/api/matter": GET and POST of "endpoint/1" (the on/off switch and its start-up mode) and GET,
// POST and DELETE of "commissioning" (fabrics, a commissioning window with its codes, the factory
// reset). The family only translates between HTTP and the Matter service, which answers within
// the time it gives one frame to the co-processor (and the pairing codes to come back); before
// the service is up every route answers 503 instead of waiting for it.
#include "web_srv/http_api_matter.h"

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/record.h"
#include "dexi_hal/rtc.h"
#include "matter/matter.h"

namespace {

constexpr const char* kUnavailable = "Matter unavailable";

constexpr const char* switch_startup_modes[MatterSwitchStartupModeMAX] = {"off", "on", "toggle", "last"};
constexpr const char* commissioning_status_names[MatterCommissioningStatusMAX] = {
    "never_started", "started", "completed_successfully", "failed"};

// The service, or null (after a 503) while it is not up: the family never waits for it.
MatterSrv* open_matter(NetConn* c) {
    if (!dexi_record_exists(RECORD_MATTER)) {
        http_reply_error(c, 503, kUnavailable);
        return nullptr;
    }
    return static_cast<MatterSrv*>(dexi_record_open(RECORD_MATTER));
}

void close_matter() { dexi_record_close(RECORD_MATTER); }

void reply_json(NetConn* c, cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (text == nullptr) return http_reply_error(c, 500, "Failed to serialize");
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s\n", text);
    cJSON_free(text);
}

MatterSwitchStartupMode startup_mode_of(const char* name) {
    for (uint8_t mode = 0; mode < MatterSwitchStartupModeMAX; ++mode) {
        if (strcmp(name, switch_startup_modes[mode]) == 0) return static_cast<MatterSwitchStartupMode>(mode);
    }
    return MatterSwitchStartupModeOff;
}

// What a valid switch body asks for.
struct SwitchChange {
    bool has_state;
    bool state;
    bool has_startup;
    MatterSwitchStartupMode startup;
};

// False when the body is not a switch document with a state or a start-up mode.
bool parse_switch_body(const NetStr& body, SwitchChange* change) {
    cJSON* root = cJSON_ParseWithLength(body.ptr, body.len);
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "type");
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(root, "state");
    const cJSON* startup = cJSON_GetObjectItemCaseSensitive(root, "startup");
    bool valid = cJSON_IsString(type) && strcmp(type->valuestring, "switch") == 0 &&
                 (state == nullptr || cJSON_IsBool(state)) && (startup == nullptr || cJSON_IsString(startup)) &&
                 (state != nullptr || startup != nullptr);
    if (valid) {
        change->has_state = state != nullptr;
        change->state = cJSON_IsTrue(state);
        change->has_startup = startup != nullptr;
        change->startup = startup != nullptr ? startup_mode_of(startup->valuestring) : MatterSwitchStartupModeOff;
    }
    cJSON_Delete(root);
    return valid;
}

void get_switch(MatterSrv* matter, NetConn* c) {
    bool state = false;
    if (!matter_get_switch_state(matter, &state)) return http_reply_error(c, 503, kUnavailable);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "type", "switch");
    cJSON_AddBoolToObject(root, "state", state);
    reply_json(c, root);
}

void post_switch(MatterSrv* matter, NetConn* c, const SwitchChange& change) {
    if (change.has_state && !matter_set_switch_state(matter, change.state)) return http_reply_error(c, 503, kUnavailable);
    if (change.has_startup && !matter_set_switch_startup_mode(matter, change.startup)) {
        return http_reply_error(c, 503, kUnavailable);
    }
    http_reply_ok(c);
}

bool api_matter_switch_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    SwitchChange change{};
    if (method == HttpMethodPost) {
        if (hm->body.len > kApiMatterBodyMax) {
            http_reply_error(c, 413, "Payload Too Large");
            return true;
        }
        if (!parse_switch_body(hm->body, &change)) {
            http_reply_error(c, 400, "Bad Request");
            return true;
        }
    }
    MatterSrv* matter = open_matter(c);
    if (matter == nullptr) return true;
    if (method == HttpMethodGet) {
        get_switch(matter, c);
    } else {
        post_switch(matter, c, change);
    }
    close_matter();
    return true;
}

void text_of_number(uint64_t value, char* text, size_t size) { snprintf(text, size, "%" PRIu64, value); }

void get_commissioning(MatterSrv* matter, NetConn* c) {
    const MatterCommissionedFabrics fabrics = matter_commissioned_fabrics(matter);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "fabric_count", static_cast<double>(fabrics.count));
    cJSON* status = cJSON_AddObjectToObject(root, "latest_commissioning_status");
    const size_t index = fabrics.last_status < MatterCommissioningStatusMAX ? fabrics.last_status : 0;
    cJSON_AddStringToObject(status, "value", commissioning_status_names[index]);
    if (fabrics.last_status_at != 0) {
        char at[24];
        text_of_number(static_cast<uint64_t>(fabrics.last_status_at), at, sizeof at);
        cJSON_AddStringToObject(status, "timestamp", at);
    }
    reply_json(c, root);
}

void post_commissioning(MatterSrv* matter, NetConn* c) {
    DexiString* qr_code = dexi_string_alloc();
    DexiString* manual_code = dexi_string_alloc();
    const uint32_t seconds = matter_enable_commissioning(matter, qr_code, manual_code);
    if (seconds == 0) {
        http_reply_error(c, 503, kUnavailable);
    } else {
        char until[24];
        text_of_number(dexi_hal_rtc_get_timestamp_ms() + uint64_t{seconds} * 1000, until, sizeof until);
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "available_until", until);
        cJSON_AddStringToObject(root, "qr_code", dexi_string_get_cstr(qr_code));
        cJSON_AddStringToObject(root, "manual_code", dexi_string_get_cstr(manual_code));
        reply_json(c, root);
    }
    dexi_string_free(qr_code);
    dexi_string_free(manual_code);
}

bool api_matter_commissioning_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage*, void*) {
    if (!dexi_string_empty(path)) return false;
    MatterSrv* matter = open_matter(c);
    if (matter == nullptr) return true;
    if (method == HttpMethodGet) {
        get_commissioning(matter, c);
    } else if (method == HttpMethodPost) {
        post_commissioning(matter, c);
    } else if (matter_factory_reset(matter)) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 503, kUnavailable);
    }
    close_matter();
    return true;
}

const HttpHandler kMatterRoutes[] = {
    {"endpoint/1", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_matter_switch_callback, nullptr, nullptr, nullptr, nullptr},
    {"commissioning", HttpMethodGet | HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, nullptr, nullptr,
     api_matter_commissioning_callback, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* http_api_matter_alloc(void) {
    auto* matter = static_cast<ApiMatterCtx*>(calloc(1, sizeof(ApiMatterCtx)));
    http_handler_add_table(&matter->handlers, kMatterRoutes, sizeof(kMatterRoutes) / sizeof(kMatterRoutes[0]));
    return matter;
}

void http_api_matter_free(void* ctx) {
    auto* matter = static_cast<ApiMatterCtx*>(ctx);
    http_handler_list_free(&matter->handlers);
    free(matter);
}

const HttpHandler* http_api_matter_routes(size_t* count) {
    *count = sizeof(kMatterRoutes) / sizeof(kMatterRoutes[0]);
    return kMatterRoutes;
}

bool http_api_matter_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiMatterCtx*>(ctx)->handlers, c, hm);
}
