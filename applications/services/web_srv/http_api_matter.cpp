// "/api/matter": GET and POST of "endpoint/1" (the on/off switch and its start-up mode) and GET,
// POST and DELETE of "commissioning" (fabrics, a commissioning window with its codes, the factory
// reset). The family only translates between HTTP and the Matter service. A request is checked on
// the server thread and the service call made by a job (web_srv/http_job.h), since the service
// waits for the co-processor; before the service is up every route answers 503 instead.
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
constexpr size_t kJobStackSize = 2048;
constexpr size_t kQrCodeMax = 256;
constexpr size_t kManualCodeMax = 27;

constexpr const char* switch_startup_modes[MatterSwitchStartupModeMAX] = {"off", "on", "toggle", "last"};
constexpr const char* commissioning_status_names[MatterCommissioningStatusMAX] = {
    "never_started", "started", "completed_successfully", "failed"};

ApiMatterCtx* g_ctx;

enum class JobKind : uint8_t { GetSwitch, SetSwitch, GetFabrics, Commission, Reset };

// What a valid switch body asks for.
struct SwitchChange {
    bool has_state;
    bool state;
    bool has_startup;
    MatterSwitchStartupMode startup;
};

struct MatterJob {
    JobKind kind;
    SwitchChange change;
    bool success;
    bool state;
    MatterCommissionedFabrics fabrics;
    uint64_t available_until_ms;
    char qr_code[kQrCodeMax];
    char manual_code[kManualCodeMax];
};

// ---- Replies (server thread) ---------------------------------------------------------------------

void reply_json(NetConn* c, cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (text == nullptr) return http_reply_error(c, 500, "Failed to serialize");
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s\n", text);
    cJSON_free(text);
}

void add_number_text(cJSON* object, const char* key, uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%" PRIu64, value);
    cJSON_AddStringToObject(object, key, text);
}

void reply_switch(NetConn* c, const MatterJob& job) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "type", "switch");
    cJSON_AddBoolToObject(root, "state", job.state);
    reply_json(c, root);
}

void reply_fabrics(NetConn* c, const MatterJob& job) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "fabric_count", static_cast<double>(job.fabrics.count));
    cJSON* status = cJSON_AddObjectToObject(root, "latest_commissioning_status");
    const size_t index = job.fabrics.last_status < MatterCommissioningStatusMAX ? job.fabrics.last_status : 0;
    cJSON_AddStringToObject(status, "value", commissioning_status_names[index]);
    if (job.fabrics.last_status_at != 0) add_number_text(status, "timestamp", static_cast<uint64_t>(job.fabrics.last_status_at));
    reply_json(c, root);
}

void reply_commission(NetConn* c, const MatterJob& job) {
    cJSON* root = cJSON_CreateObject();
    add_number_text(root, "available_until", job.available_until_ms);
    cJSON_AddStringToObject(root, "qr_code", job.qr_code);
    cJSON_AddStringToObject(root, "manual_code", job.manual_code);
    reply_json(c, root);
}

void reply_job(NetConn* c, void* data) {
    const auto& job = *static_cast<const MatterJob*>(data);
    if (!job.success) return http_reply_error(c, 503, kUnavailable);
    switch (job.kind) {
    case JobKind::GetSwitch: return reply_switch(c, job);
    case JobKind::GetFabrics: return reply_fabrics(c, job);
    case JobKind::Commission: return reply_commission(c, job);
    case JobKind::SetSwitch:
    case JobKind::Reset: return http_reply_ok(c);
    }
}

// ---- Service calls (job thread) ------------------------------------------------------------------

void commission(MatterSrv* matter, MatterJob& job) {
    DexiString* qr_code = dexi_string_alloc();
    DexiString* manual_code = dexi_string_alloc();
    const uint32_t seconds = matter_enable_commissioning(matter, qr_code, manual_code);
    job.success = seconds > 0;
    job.available_until_ms = dexi_hal_rtc_get_timestamp_ms() + uint64_t{seconds} * 1000;
    snprintf(job.qr_code, sizeof job.qr_code, "%s", dexi_string_get_cstr(qr_code));
    snprintf(job.manual_code, sizeof job.manual_code, "%s", dexi_string_get_cstr(manual_code));
    dexi_string_free(qr_code);
    dexi_string_free(manual_code);
}

void run_job(void* data) {
    auto& job = *static_cast<MatterJob*>(data);
    auto* matter = static_cast<MatterSrv*>(dexi_record_open(RECORD_MATTER));
    switch (job.kind) {
    case JobKind::GetSwitch:
        job.success = matter_get_switch_state(matter, &job.state);
        break;
    case JobKind::SetSwitch:
        job.success = !job.change.has_state || matter_set_switch_state(matter, job.change.state);
        if (job.success && job.change.has_startup) job.success = matter_set_switch_startup_mode(matter, job.change.startup);
        break;
    case JobKind::GetFabrics:
        job.fabrics = matter_commissioned_fabrics(matter);
        job.success = true;
        break;
    case JobKind::Commission:
        commission(matter, job);
        break;
    case JobKind::Reset:
        job.success = matter_factory_reset(matter);
        break;
    }
    dexi_record_close(RECORD_MATTER);
}

// Checked on the server thread: the service is up and a job may start; otherwise answered.
void start_job(NetConn* c, const MatterJob& job) {
    if (!dexi_record_exists(RECORD_MATTER)) return http_reply_error(c, 503, kUnavailable);
    if (!http_job_start(&g_ctx->jobs, c, "HttpMatter", kJobStackSize, &job, sizeof job, run_job, reply_job)) {
        http_reply_error(c, 503, "Too many Matter requests in flight");
    }
}

// ---- Routes (server thread) ----------------------------------------------------------------------

MatterSwitchStartupMode startup_mode_of(const char* name) {
    for (uint8_t mode = 0; mode < MatterSwitchStartupModeMAX; ++mode) {
        if (strcmp(name, switch_startup_modes[mode]) == 0) return static_cast<MatterSwitchStartupMode>(mode);
    }
    return MatterSwitchStartupModeOff;
}

// False when the body is not a switch document with a state or a start-up mode.
bool parse_switch_body(const NetStr& body, SwitchChange* change) {
    cJSON* root = cJSON_ParseWithLength(body.ptr, body.len);
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "type");
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(root, "state");
    const cJSON* startup = cJSON_GetObjectItemCaseSensitive(root, "startup");
    const bool valid = cJSON_IsString(type) && strcmp(type->valuestring, "switch") == 0 &&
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

bool api_matter_switch_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    MatterJob job{};
    job.kind = method == HttpMethodGet ? JobKind::GetSwitch : JobKind::SetSwitch;
    if (method == HttpMethodPost) {
        if (hm->body.len > kApiMatterBodyMax) {
            http_reply_error(c, 413, "Payload Too Large");
            return true;
        }
        if (!parse_switch_body(hm->body, &job.change)) {
            http_reply_error(c, 400, "Bad Request");
            return true;
        }
    }
    start_job(c, job);
    return true;
}

bool api_matter_commissioning_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage*, void*) {
    if (!dexi_string_empty(path)) return false;
    MatterJob job{};
    job.kind = method == HttpMethodGet ? JobKind::GetFabrics : method == HttpMethodPost ? JobKind::Commission : JobKind::Reset;
    start_job(c, job);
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
    http_jobs_init(&matter->jobs, kApiMatterJobsMax);
    g_ctx = matter;
    return matter;
}

void http_api_matter_free(void* ctx) {
    auto* matter = static_cast<ApiMatterCtx*>(ctx);
    http_handler_list_free(&matter->handlers);
    http_jobs_deinit(&matter->jobs);
    if (g_ctx == matter) g_ctx = nullptr;
    free(matter);
}

const HttpHandler* http_api_matter_routes(size_t* count) {
    *count = sizeof(kMatterRoutes) / sizeof(kMatterRoutes[0]);
    return kMatterRoutes;
}

bool http_api_matter_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiMatterCtx*>(ctx)->handlers, c, hm);
}
