// "/api/kuvo": GET and PUT of "snapshot" and of "profiles/kuvo" and "profiles/custom". The family
// only translates: parsing and printing are the timer's JSON documents, validity and the
// newer-wins rule are the timer service's, whose blocking profile call tells what became of a
// profile so that a refused one is never answered with 200.
#include "web_srv/http_api_kuvo.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/record.h"
#include "kuvo_timer/kuvo_timer.h"
#include "kuvo_timer/kuvo_timer_json.h"

namespace {

struct ProfileSlot {
    const char* name;
    KuvoTimerProfileId id;
};

constexpr ProfileSlot api_kuvo_profile_path_table[] = {
    {"kuvo", KuvoTimerProfileIdKuvo},
    {"custom", KuvoTimerProfileIdCustom},
};

struct ProfileAnswer {
    int status;
    const char* message;  // null: the plain OK body
};

// By KuvoTimerSetProfileResult.
constexpr ProfileAnswer kProfileAnswers[KuvoTimerSetProfileResultMax] = {
    {400, "Invalid profile"},
    {409, "Profile is older than the device's"},
    {200, nullptr},  // the device's own profile: nothing to take, nothing wrong
    {200, nullptr},
};

// The timer service, or null (after a 503) when it does not run: the family never waits for it.
KuvoTimer* open_timer(NetConn* c) {
    if (!dexi_record_exists(RECORD_KUVO_TIMER)) {
        http_reply_error(c, 503, "Timer service not available");
        return nullptr;
    }
    return static_cast<KuvoTimer*>(dexi_record_open(RECORD_KUVO_TIMER));
}

void close_timer() { dexi_record_close(RECORD_KUVO_TIMER); }

void reply_document(NetConn* c, char* text) {
    if (text == nullptr) {
        http_reply_error(c, 500, "Failed to serialize");
        return;
    }
    net_http_reply(c, 200, HTTP_JSON_HEADERS, "%s", text);
    free(text);
}

bool body_fits(NetConn* c, const NetHttpMessage* hm) {
    if (hm->body.len <= kApiKuvoBodyMax) return true;
    http_reply_error(c, 413, "Payload Too Large");
    return false;
}

bool api_kuvo_snapshot_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    if (method == HttpMethodPut && !body_fits(c, hm)) return true;
    KuvoTimerSnapshot snapshot{};
    if (method == HttpMethodPut && !kuvo_timer_snapshot_deserialize(&snapshot, hm->body.ptr, hm->body.len)) {
        http_reply_error(c, 400, "Failed to parse snapshot");
        return true;
    }
    KuvoTimer* timer = open_timer(c);
    if (timer == nullptr) return true;
    if (method == HttpMethodGet) {
        kuvo_timer_get_snapshot(timer, &snapshot);
        reply_document(c, kuvo_timer_snapshot_serialize(&snapshot));
    } else {
        kuvo_timer_set_snapshot(timer, &snapshot);
        http_reply_ok(c);
    }
    close_timer();
    return true;
}

bool api_kuvo_profile_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    const ProfileSlot* slot = nullptr;
    for (const ProfileSlot& candidate : api_kuvo_profile_path_table) {
        if (dexi_string_equal_str(path, candidate.name)) slot = &candidate;
    }
    if (slot == nullptr) {
        http_reply_error(c, 400, "Invalid profile slot name");
        return true;
    }
    if (method == HttpMethodPut && !body_fits(c, hm)) return true;
    KuvoTimerProfile profile{};
    if (method == HttpMethodPut && !kuvo_timer_profile_deserialize(&profile, hm->body.ptr, hm->body.len)) {
        http_reply_error(c, 400, "Failed to parse profile");
        return true;
    }
    KuvoTimer* timer = open_timer(c);
    if (timer == nullptr) return true;
    if (method == HttpMethodGet) {
        kuvo_timer_get_profile(timer, slot->id, &profile);
        reply_document(c, kuvo_timer_profile_serialize(&profile));
    } else {
        const ProfileAnswer& answer = kProfileAnswers[kuvo_timer_set_profile_blocking(timer, slot->id, &profile)];
        if (answer.message == nullptr) {
            http_reply_ok(c);
        } else {
            http_reply_error(c, answer.status, answer.message);
        }
    }
    close_timer();
    return true;
}

const HttpHandler kKuvoRoutes[] = {
    {"snapshot", HttpMethodGet | HttpMethodPut, HttpHandlerCustom, nullptr, nullptr, api_kuvo_snapshot_callback, nullptr, nullptr, nullptr, nullptr},
    {"profiles", HttpMethodGet | HttpMethodPut, HttpHandlerCustom, nullptr, nullptr, api_kuvo_profile_callback, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* http_api_kuvo_alloc(void) {
    auto* kuvo = static_cast<ApiKuvoCtx*>(calloc(1, sizeof(ApiKuvoCtx)));
    http_handler_add_table(&kuvo->handlers, kKuvoRoutes, sizeof(kKuvoRoutes) / sizeof(kKuvoRoutes[0]));
    return kuvo;
}

void http_api_kuvo_free(void* ctx) {
    auto* kuvo = static_cast<ApiKuvoCtx*>(ctx);
    http_handler_list_free(&kuvo->handlers);
    free(kuvo);
}

const HttpHandler* http_api_kuvo_routes(size_t* count) {
    *count = sizeof(kKuvoRoutes) / sizeof(kKuvoRoutes[0]);
    return kKuvoRoutes;
}

bool http_api_kuvo_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiKuvoCtx*>(ctx)->handlers, c, hm);
}
