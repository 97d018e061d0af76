// "/api/account": link, info, status, profile and unlink, through the MQTT service's API. A link
// request never blocks the server thread: it asks for a code and returns; the MQTT thread's event
// wakes the connection with the code, or the 3 s timer answers that none came. Texts that come
// from the cloud (e-mail, ids) and the custom URL are printed as JSON strings, escaped.
#include "web_srv/http_api_account.h"

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "mqtt/mqtt.h"

namespace {

constexpr const char* kTag = "HttpApiAccount";
constexpr size_t kQueryTextMax = 63;

// One link request, from the POST until its connection closes.
struct MqttLinkContext {
    NetConn* conn;
    Mqtt* mqtt;  // the record, held open
    DexiPubSubSubscription* mqtt_event_sub;
    NetTimer* timeout_timer;
    bool is_answered;
};

// What the MQTT thread hands the web server's thread with the wake-up.
struct LinkPin {
    char pin[5];
    int64_t expires_at;
};

// The MQTT service, or null (after a 503) when it does not run: the family never waits for it.
Mqtt* open_mqtt(NetConn* c) {
    if (!dexi_record_exists(RECORD_MQTT)) {
        http_reply_error(c, 503, "MQTT service not available");
        return nullptr;
    }
    return static_cast<Mqtt*>(dexi_record_open(RECORD_MQTT));
}

void reply_json(NetConn* c, cJSON* object) {
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    if (text == nullptr) {
        http_reply_error(c, 500, "Failed to serialize");
        return;
    }
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s\n", text);
    cJSON_free(text);
}

// ---- link ----------------------------------------------------------------------------------------

void link_on_event(const void* message, void* context) {  // MQTT thread
    const auto* event = static_cast<const MqttEvent*>(message);
    if (event->type != MqttEventTypeLinkPinReceived) return;
    auto* link = static_cast<MqttLinkContext*>(context);
    LinkPin pin{};
    strncpy(pin.pin, event->link_pin_received.pin, sizeof(pin.pin) - 1);
    pin.expires_at = event->link_pin_received.expires_at;
    net_wakeup(web_srv_get_mgr(), link->conn->id, &pin, sizeof pin);
}

MqttLinkContext* link_context(NetConn* c) { return static_cast<MqttLinkContext*>(connection_context(c)->raw.context); }

void link_on_wakeup(NetConn* c, NetStr* bytes) {
    MqttLinkContext* link = link_context(c);
    if (link == nullptr || link->is_answered || bytes->len != sizeof(LinkPin)) return;
    LinkPin pin;
    memcpy(&pin, bytes->ptr, sizeof pin);
    link->is_answered = true;
    cJSON* reply = cJSON_CreateObject();
    cJSON_AddStringToObject(reply, "code", pin.pin);
    cJSON_AddNumberToObject(reply, "expires_at", double(pin.expires_at));
    reply_json(c, reply);
    c->is_draining = true;
}

void link_on_timeout(void* arg) {
    auto* link = static_cast<MqttLinkContext*>(arg);
    if (link->is_answered) return;
    link->is_answered = true;
    DEXI_LOG_W(kTag, "No link code from the cloud");
    http_reply_error(link->conn, 500, "PIN request timeout");
    link->conn->is_draining = true;
}

void link_on_close(NetConn* c) {
    MqttLinkContext* link = link_context(c);
    if (link == nullptr) return;
    net_timer_free(c->mgr, link->timeout_timer);
    dexi_pubsub_unsubscribe(mqtt_get_pubsub(link->mqtt), link->mqtt_event_sub);
    dexi_record_close(RECORD_MQTT);
    free(link);
    *connection_context(c) = ConnectionContext{};
}

bool http_api_account_link(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage* hm, void*) {
    DEXI_LOG_I(kTag, "Link request");
    Mqtt* mqtt = open_mqtt(c);
    if (mqtt == nullptr) return true;
    const MqttStatus status = mqtt_get_status(mqtt);
    if (status != MqttStatusConnectedNotLinked) {
        http_reply_error(c, 400, status == MqttStatusConnectedLinked ? "Already linked" : "Not connected");
        dexi_record_close(RECORD_MQTT);
        return true;
    }
    // The answer comes later: the connection leaves the HTTP parser, so that neither a pipelined
    // request nor the client's "Connection: close" ends it before the code is there.
    net_http_consume_head(c, hm);
    net_http_detach(c);
    auto* link = static_cast<MqttLinkContext*>(calloc(1, sizeof(MqttLinkContext)));
    link->conn = c;
    link->mqtt = mqtt;
    ConnectionContext* context = connection_context(c);
    *context = ConnectionContext{};
    context->raw.on_close = link_on_close;
    context->raw.on_wakeup = link_on_wakeup;
    context->raw.context = link;
    link->mqtt_event_sub = dexi_pubsub_subscribe(mqtt_get_pubsub(mqtt), link_on_event, link);
    link->timeout_timer = net_timer_add(c->mgr, kApiAccountLinkTimeoutMs, NetTimerOnce, link_on_timeout, link);
    if (!mqtt_request_link_pin(mqtt)) DEXI_LOG_W(kTag, "Link code not requested");
    return true;
}

// ---- the others ----------------------------------------------------------------------------------

bool http_api_account_unlink(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage*, void*) {
    if (!dexi_string_empty(path)) return false;
    if (method != HttpMethodDelete) {
        http_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    DEXI_LOG_I(kTag, "Unlink request");
    Mqtt* mqtt = open_mqtt(c);
    if (mqtt == nullptr) return true;
    mqtt_unlink(mqtt);
    dexi_record_close(RECORD_MQTT);
    http_reply_ok(c);
    return true;
}

bool http_api_account_get_info(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    Mqtt* mqtt = open_mqtt(c);
    if (mqtt == nullptr) return true;
    MqttSessionInfo info{dexi_string_alloc(), dexi_string_alloc(), dexi_string_alloc(), false};
    mqtt_get_session_info(mqtt, &info);
    dexi_record_close(RECORD_MQTT);
    cJSON* reply = cJSON_CreateObject();
    cJSON_AddBoolToObject(reply, "linked", info.is_valid);
    if (info.is_valid) {
        cJSON_AddStringToObject(reply, "id", dexi_string_get_cstr(info.session_id));
        cJSON_AddStringToObject(reply, "email", dexi_string_get_cstr(info.email));
        cJSON_AddStringToObject(reply, "user_id", dexi_string_get_cstr(info.user_id));
    }
    dexi_string_free(info.session_id);
    dexi_string_free(info.email);
    dexi_string_free(info.user_id);
    reply_json(c, reply);
    return true;
}

bool http_api_account_get_status(const DexiString*, HttpMethod, NetConn* c, NetHttpMessage*, void*) {
    Mqtt* mqtt = open_mqtt(c);
    if (mqtt == nullptr) return true;
    const MqttStatus status = mqtt_get_status(mqtt);
    dexi_record_close(RECORD_MQTT);
    const char* name = status == MqttStatusError ? "error" : status == MqttStatusNotConnected ? "disconnected" : "connected";
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"status\":\"%s\"}\n", name);
    return true;
}

// The API's profile names by MqttProfileId.
constexpr const char* kProfileNames[MqttProfileIdMax] = {"dev", "prod", "local", "custom"};
// The order a prefix is matched in.
constexpr MqttProfileId kProfileMatchOrder[] = {MqttProfileIdProduction, MqttProfileIdDevelopment, MqttProfileIdLocal,
                                                MqttProfileIdCustom};

void set_profile(NetConn* c, NetHttpMessage* hm, Mqtt* mqtt) {
    char wanted[kQueryTextMax + 1];
    char url[kQueryTextMax + 1];
    if (net_http_get_var(&hm->query, "profile", wanted, sizeof wanted) <= 0) return http_reply_error(c, 400, "Bad Request");
    const MqttProfileId* chosen = nullptr;
    for (const MqttProfileId& id : kProfileMatchOrder) {
        if (chosen == nullptr && strncmp(kProfileNames[id], wanted, strlen(wanted)) == 0) chosen = &id;
    }
    if (chosen == nullptr) return http_reply_error(c, 400, "Bad Request");
    const char* custom_url = nullptr;
    if (*chosen == MqttProfileIdCustom) {
        if (net_http_get_var(&hm->query, "custom_url", url, sizeof url) <= 0) return http_reply_error(c, 400, "Bad Request");
        custom_url = url;
    }
    if (!mqtt_set_profile(mqtt, *chosen, custom_url)) return http_reply_error(c, 400, "Bad Request");
    DEXI_LOG_I(kTag, "Profile: %s", kProfileNames[*chosen]);
    http_reply_ok(c);
}

bool http_api_account_mqtt_profile(const DexiString*, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    Mqtt* mqtt = open_mqtt(c);
    if (mqtt == nullptr) return true;
    if (method == HttpMethodPost) {
        set_profile(c, hm, mqtt);
    } else {
        DexiString* custom_url = dexi_string_alloc();
        const MqttProfileId profile = mqtt_get_profile(mqtt, custom_url);
        cJSON* reply = cJSON_CreateObject();
        cJSON_AddStringToObject(reply, "profile", kProfileNames[profile]);
        if (profile == MqttProfileIdCustom) cJSON_AddStringToObject(reply, "custom_url", dexi_string_get_cstr(custom_url));
        dexi_string_free(custom_url);
        reply_json(c, reply);
    }
    dexi_record_close(RECORD_MQTT);
    return true;
}

// The whole family's own node ("") comes last: every path begins with it.
const HttpHandler kAccountRoutes[] = {
    {"link", HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, http_api_account_link, nullptr, nullptr, nullptr, nullptr},
    {"info", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, http_api_account_get_info, nullptr, nullptr, nullptr, nullptr},
    {"status", HttpMethodGet, HttpHandlerCustom, nullptr, nullptr, http_api_account_get_status, nullptr, nullptr, nullptr, nullptr},
    {"profile", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, http_api_account_mqtt_profile, nullptr, nullptr, nullptr, nullptr},
    {"", HttpMethodAny, HttpHandlerCustom, nullptr, nullptr, http_api_account_unlink, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* http_api_account_alloc(void) {
    auto* account = static_cast<ApiAccountCtx*>(calloc(1, sizeof(ApiAccountCtx)));
    http_handler_add_table(&account->handlers, kAccountRoutes, sizeof(kAccountRoutes) / sizeof(kAccountRoutes[0]));
    return account;
}

void http_api_account_free(void* ctx) {
    auto* account = static_cast<ApiAccountCtx*>(ctx);
    http_handler_list_free(&account->handlers);
    free(account);
}

const HttpHandler* http_api_account_routes(size_t* count) {
    *count = sizeof(kAccountRoutes) / sizeof(kAccountRoutes[0]);
    return kAccountRoutes;
}

bool http_api_account_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiAccountCtx*>(ctx)->handlers, c, hm);
}
