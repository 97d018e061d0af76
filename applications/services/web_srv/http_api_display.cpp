// The "display" family, in the web server thread. A drawing is checked whole, weighed against the
// foreground application's priority, and handed to the canvas application, which the desktop
// starts when it is not running. The waits on the canvas are bounded: the desktop keeps only its
// last start request, and a canvas that is ending answers at once.
#include "web_srv/http_api_display.h"

#include <cstdlib>
#include <cstring>

#include "brightness_control/brightness_control.h"
#include "canvas/canvas_app.h"
#include "desktop/desktop.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/state.h"
#include "dexi_hal/rtc.h"
#include "loader/loader.h"
#include "web_srv/http_api_display_draw.h"

namespace {

constexpr const char* kTag = "HttpDisplay";
constexpr uint32_t kCanvasPollMs = 10;
constexpr size_t kClearAppIdMax = 63;
constexpr size_t kBrightnessValueMax = 4;

bool canvas_exists() { return dexi_record_exists(RECORD_CANVAS); }

// Polls until "CANVAS" exists (or, with `gone`, until it does not); false after `wait_ms`.
bool wait_for_canvas(bool present, uint32_t wait_ms) {
    for (uint32_t waited = 0;; waited += kCanvasPollMs) {
        if (canvas_exists() == present) return true;
        if (waited >= wait_ms) return false;
        dexi_delay_ms(kCanvasPollMs);
    }
}

bool any_visible(const CanvasElements* elements) {
    const int64_t now = int64_t(dexi_hal_rtc_get_timestamp());
    for (size_t i = 0; i < elements->count; i++) {
        const int64_t until = elements->items[i].display_until;
        if (until <= 0 || until > now) return true;
    }
    return false;
}

bool ask_desktop_for_canvas() {
    auto* desktop = static_cast<Desktop*>(dexi_record_open(RECORD_DESKTOP));
    const bool queued = desktop_replace_current_app(desktop, kCanvasAppId, "");
    dexi_record_close(RECORD_DESKTOP);
    return queued;
}

enum class Shown { Yes, Refused, Ended };

Shown show_on_canvas(const ApiDisplayDrawRequest& request) {
    auto* canvas = static_cast<CanvasApp*>(dexi_record_open(RECORD_CANVAS));
    const bool shown = canvas_show_elements(canvas, request.app_id, request.priority, request.elements);
    const bool ended = !shown && canvas_has_ended(canvas);
    dexi_record_close(RECORD_CANVAS);
    return shown ? Shown::Yes : ended ? Shown::Ended : Shown::Refused;
}

// Starts the canvas through the desktop and waits for its record; an ending canvas is let go
// first, so the wait sees the new one.
bool start_canvas() {
    if (!wait_for_canvas(false, kApiDisplayCanvasStartWaitMs)) return false;
    if (!ask_desktop_for_canvas()) return false;
    return wait_for_canvas(true, kApiDisplayCanvasStartWaitMs);
}

void draw(NetConn* c, const ApiDisplayDrawRequest& request) {
    auto* loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    const uint32_t foreground = loader_get_priority(loader);
    dexi_record_close(RECORD_LOADER);
    if (request.priority < foreground) return http_reply_error(c, 409, "Not drawn due to low priority");
    if (!canvas_exists()) {
        if (!any_visible(request.elements)) return http_reply_error(c, 400, "Nothing to display");
        if (!start_canvas()) return http_reply_error(c, 503, "Failed to load canvas app");
    }
    // An ending canvas answers at once; the drawing then goes to a canvas started again, once.
    for (int attempt = 0; attempt < 2; attempt++) {
        switch (show_on_canvas(request)) {
        case Shown::Yes: return http_reply_ok(c);
        case Shown::Refused: return http_reply_error(c, 400, "Bad Request");
        case Shown::Ended:
            DEXI_LOG_I(kTag, "Canvas was ending; starting it again");
            if (attempt == 0 && start_canvas()) continue;
            return http_reply_error(c, 503, "Failed to load canvas app");
        }
    }
    http_reply_error(c, 503, "Failed to load canvas app");
}

void api_display_canvas_draw(NetConn* c, NetHttpMessage* hm) {
    ApiDisplayDrawRequest request;
    ApiDisplayDrawError error{};
    if (!api_display_draw_parse(hm->body.ptr, hm->body.len, &request, &error)) {
        return http_reply_error(c, error.status, error.message);
    }
    draw(c, request);
    canvas_elements_free(request.elements);
}

bool canvas_in_foreground() {
    auto* loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    DexiString* name = dexi_string_alloc();
    const bool running = loader_get_application_name(loader, name) && dexi_string_equal_str(name, kCanvasAppName);
    dexi_string_free(name);
    dexi_record_close(RECORD_LOADER);
    return running;
}

void api_display_canvas_clear(NetConn* c, NetHttpMessage* hm) {
    char app_id[kClearAppIdMax + 1];
    const int length = net_http_get_var(&hm->query, "app_id", app_id, sizeof(app_id));
    // A name longer than any program's owns nothing: nothing to clear.
    if (length != NetVarTooLong && canvas_in_foreground() && canvas_exists()) {
        auto* canvas = static_cast<CanvasApp*>(dexi_record_open(RECORD_CANVAS));
        canvas_delete_elements(canvas, length >= 0 ? app_id : nullptr);
        dexi_record_close(RECORD_CANVAS);
    }
    http_reply_ok(c);
}

bool api_display_draw_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;
    if (method == HttpMethodPost) {
        api_display_canvas_draw(c, hm);
    } else {
        api_display_canvas_clear(c, hm);
    }
    return true;
}

bool parse_brightness(const char* text, uint8_t* value) {
    if (text[0] == '\0') return false;
    unsigned number = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + unsigned(*p - '0');
    }
    if (number > 100) return false;
    *value = uint8_t(number);
    return true;
}

bool api_display_brightness_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm,
                                     void*) {
    if (!dexi_string_empty(path)) return false;
    auto* control = static_cast<BrightnessControl*>(dexi_record_open(RECORD_BRIGHTNESS_CONTROL));
    if (method == HttpMethodGet) {
        BrightnessControlState state{};
        dexi_state_get(brightness_control_get_state(control), &state);
        if (state.mode == BrightnessControlBrightnessModeAuto) {
            net_http_reply(c, 200, HTTP_JSON_HEADERS, "{%s}\n", "\"value\":\"auto\"");
        } else {
            net_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"value\":\"%u\"}\n", unsigned(state.brightness_setting));
        }
    } else {
        char text[kBrightnessValueMax + 1];
        uint8_t value = 0;
        if (net_http_get_var(&hm->query, "value", text, sizeof(text)) < 0) {
            http_reply_error(c, 400, "Bad Request");
        } else if (strcmp(text, "auto") == 0) {
            brightness_control_set_auto_brightness(control);
            http_reply_ok(c);
        } else if (parse_brightness(text, &value)) {
            brightness_control_set_manual_brightness(control, value);
            http_reply_ok(c);
        } else {
            http_reply_error(c, 400, "Bad Request");
        }
    }
    dexi_record_close(RECORD_BRIGHTNESS_CONTROL);
    return true;
}

const HttpHandler kDisplayHandlers[] = {
    {"draw", HttpMethodPost | HttpMethodDelete, HttpHandlerCustom, nullptr, nullptr, api_display_draw_callback, nullptr,
     nullptr, nullptr, nullptr},
    {"brightness", HttpMethodGet | HttpMethodPost, HttpHandlerCustom, nullptr, nullptr, api_display_brightness_callback,
     nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void* http_api_display_alloc(void) {
    auto* display = static_cast<ApiDisplayCtx*>(calloc(1, sizeof(ApiDisplayCtx)));
    for (size_t i = sizeof(kDisplayHandlers) / sizeof(kDisplayHandlers[0]); i > 0; i--) {
        http_handler_add(&display->handlers, &kDisplayHandlers[i - 1]);
    }
    return display;
}

void http_api_display_free(void* ctx) {
    auto* display = static_cast<ApiDisplayCtx*>(ctx);
    http_handler_list_free(&display->handlers);
    free(display);
}

bool http_api_display_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    return http_handle_request(path, method, &static_cast<ApiDisplayCtx*>(ctx)->handlers, c, hm);
}
