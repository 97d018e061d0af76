// The screen family: one frame of a display on GET, and the live stream over WebSocket with its
// client lifecycle, heartbeat and frame thread. Handlers, hooks and heartbeats run in the web
// server thread; the frame thread only captures, compresses and wakes connections.
#include "web_srv/http_api_screen.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"

namespace {

constexpr const char* kTag = "HttpApiScreen";
constexpr const char* kThreadName = "FrameUpd";
constexpr uint32_t kThreadStackSize = 1024;
constexpr uint8_t kWakeupFrame = 1;
constexpr uint8_t kWakeupHeartbeat = 2;

// ---- Frames ------------------------------------------------------------------------------------

// The display's stream picture, captured under the GUI lock.
size_t capture_locked(Gui* gui, GuiDisplayId display, uint8_t* raw) {
    gui_lock(gui);
    size_t size = screen_frame_capture(display, gui_display_get_frame_buffer(gui, display), raw);
    gui_unlock(gui);
    return size;
}

// ---- Clients -----------------------------------------------------------------------------------

StreamClientCtx* client_of(NetConn* c) { return static_cast<StreamClientCtx*>(connection_context(c)->ws.context); }

uint8_t clients_count(const ApiStreamingCtx* streaming) {
    return uint8_t(streaming->idle_clients_count + streaming->front_clients_count + streaming->back_clients_count);
}

void update_mode(ApiStreamingCtx* streaming) {
    if (streaming->front_clients_count != 0 && streaming->back_clients_count != 0) {
        streaming->mode = ApiStreamingModeDualScreen;
    } else if (streaming->front_clients_count != 0 || streaming->back_clients_count != 0) {
        streaming->mode = ApiStreamingModeSingleScreen;
    } else {
        streaming->mode = ApiStreamingModeIdle;
    }
}

uint8_t* count_of(ApiStreamingCtx* streaming, uint8_t display) {
    if (display == GuiDisplayIdFront) return &streaming->front_clients_count;
    if (display == GuiDisplayIdBack) return &streaming->back_clients_count;
    return &streaming->idle_clients_count;
}

// The state a client returns to on a sign of life: streaming once it has chosen a display.
StreamClientState live_state(const StreamClientCtx* client) {
    return client->display_id == kScreenDisplayNone ? StreamClientStateIdle : StreamClientStateActive;
}

// ---- Frame thread ------------------------------------------------------------------------------

uint8_t next_display(const ApiStreamingCtx* streaming) {
    if (streaming->mode == ApiStreamingModeDualScreen) {
        return streaming->display_id == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
    }
    return streaming->front_clients_count != 0 ? GuiDisplayIdFront : GuiDisplayIdBack;
}

void wake_clients_of(ApiStreamingCtx* streaming, uint8_t display) {
    DexiMutexLock lock(streaming->clients_lock);
    const uint8_t message[2] = {kWakeupFrame, display};
    for (StreamClientCtx* client = streaming->clients; client != nullptr; client = client->next) {
        if (client->display_id == display) net_wakeup(streaming->mgr, client->conn->id, message, sizeof(message));
    }
}

enum class Capture : uint8_t { Busy, Skipped, Ready };

// One capture of the chosen display into the compressed buffer, under the frame mutex.
Capture capture_and_compress(ApiStreamingCtx* streaming, uint8_t* display) {
    if (dexi_mutex_acquire(streaming->mutex, dexi_ms_to_ticks(kScreenMutexWaitMs)) != DexiStatusOk) return Capture::Busy;
    *display = streaming->display_id;
    auto id = static_cast<GuiDisplayId>(streaming->display_id);
    capture_locked(streaming->gui, id, streaming->raw_buffer);
    size_t length = 0;
    bool ok = screen_frame_compress(id, streaming->raw_buffer, streaming->compressed_buffer,
                                    kScreenCompressedBufferSize, &length);
    streaming->frame_size = length;
    dexi_mutex_release(streaming->mutex);
    if (ok) return Capture::Ready;
    streaming->frames_skipped++;
    DEXI_LOG_W(kTag, "Frame of display %u does not fit %u bytes compressed: skipped", unsigned(id),
               unsigned(kScreenCompressedBufferSize));
    return Capture::Skipped;
}

int32_t frame_thread(void* context) {
    auto* streaming = static_cast<ApiStreamingCtx*>(context);
    while (!streaming->stop) {
        uint8_t display = 0;
        Capture capture = capture_and_compress(streaming, &display);
        if (capture == Capture::Busy) continue;
        if (capture == Capture::Ready) wake_clients_of(streaming, display);
        dexi_delay_ms(kScreenCapturePeriodMs);
        if (dexi_mutex_acquire(streaming->mutex, dexi_ms_to_ticks(kScreenMutexWaitMs)) != DexiStatusOk) continue;
        {
            DexiMutexLock lock(streaming->clients_lock);
            streaming->display_id = next_display(streaming);
        }
        memset(streaming->raw_buffer, 0, kScreenRawBufferSize);
        dexi_mutex_release(streaming->mutex);
    }
    return 0;
}

void frame_thread_start(ApiStreamingCtx* streaming) {
    streaming->gui = static_cast<Gui*>(dexi_record_open("gui"));
    streaming->raw_buffer = static_cast<uint8_t*>(calloc(1, kScreenRawBufferSize));
    streaming->compressed_buffer = static_cast<uint8_t*>(calloc(1, kScreenCompressedBufferSize));
    streaming->frame_size = 0;
    streaming->stop = false;
    streaming->thread = dexi_thread_alloc_ex(kThreadName, kThreadStackSize, frame_thread, streaming);
    dexi_thread_start(streaming->thread);
    DEXI_LOG_I(kTag, "Frame thread started");
}

void frame_thread_stop(ApiStreamingCtx* streaming) {
    streaming->stop = true;
    dexi_thread_join(streaming->thread);
    dexi_thread_free(streaming->thread);
    streaming->thread = nullptr;
    dexi_record_close("gui");
    streaming->gui = nullptr;
    free(streaming->raw_buffer);
    free(streaming->compressed_buffer);
    streaming->raw_buffer = nullptr;
    streaming->compressed_buffer = nullptr;
    DEXI_LOG_I(kTag, "Frame thread stopped");
}

// ---- WebSocket hooks (web server thread) --------------------------------------------------------

void client_wakeup(NetConn* c, NetStr* bytes);

// Runs in the server thread, so it acts on the connection at once rather than through a wake-up
// that a full channel could drop (a client that is never pinged would never be closed).
void heartbeat(void* arg) {
    auto* client = static_cast<StreamClientCtx*>(arg);
    if (client->state == StreamClientStateWaitingPong || client->state == StreamClientStateInvalid) {
        client->state = StreamClientStateInvalid;
    } else {
        client->state = StreamClientStateRequestingPing;
    }
    const char message[1] = {char(kWakeupHeartbeat)};
    NetStr bytes{message, sizeof(message)};
    client_wakeup(client->conn, &bytes);
}

void restart_heartbeat(StreamClientCtx* client) {
    if (client->heartbeat_timer != nullptr) net_timer_free(client->conn->mgr, client->heartbeat_timer);
    client->heartbeat_timer = net_timer_add(client->conn->mgr, kScreenHeartbeatMs, NetTimerRepeat, heartbeat, client);
}

void client_open(NetConn* c, NetHttpMessage*) {
    auto* streaming = static_cast<ApiStreamingCtx*>(connection_context(c)->ws.context);
    auto* client = static_cast<StreamClientCtx*>(calloc(1, sizeof(StreamClientCtx)));
    client->conn = c;
    client->display_id = kScreenDisplayNone;
    client->state = StreamClientStateIdle;
    client->context = connection_context(c);
    client->streaming = streaming;
    restart_heartbeat(client);
    if (streaming->clients == nullptr) frame_thread_start(streaming);
    {
        DexiMutexLock lock(streaming->clients_lock);
        client->next = streaming->clients;
        streaming->clients = client;
        streaming->idle_clients_count++;
    }
    connection_context(c)->ws.context = client;
    DEXI_LOG_I(kTag, "Stream client %lu connected, %u in all", c->id, unsigned(clients_count(streaming)));
}

const char* choose_display(StreamClientCtx* client, uint8_t display) {
    ApiStreamingCtx* streaming = client->streaming;
    if (display != GuiDisplayIdFront && display != GuiDisplayIdBack) return "Wrong display value";
    const char* reply = nullptr;
    DexiMutexLock lock(streaming->clients_lock);
    if (client->state == StreamClientStateActive) {
        if (client->display_id == display) return "Same screen ignore";
        (*count_of(streaming, client->display_id))--;
        reply = "Change screen";
    } else if (client->state == StreamClientStateIdle) {
        streaming->idle_clients_count--;
        reply = "Start streaming...";
    } else {
        return "Unknown client state";
    }
    (*count_of(streaming, display))++;
    client->display_id = display;
    update_mode(streaming);
    client->state = StreamClientStateActive;
    return reply;
}

void client_message(NetConn* c, NetWsMessage* message) {
    StreamClientCtx* client = client_of(c);
    if (message->opcode == NetWsOpcodePing || message->opcode == NetWsOpcodePong) {
        // A sign of life: the client goes on as it was before the heartbeat asked.
        client->state = live_state(client);
        restart_heartbeat(client);
        return;
    }
    if (message->opcode != NetWsOpcodeText) return;
    const char* reply = choose_display(client, screen_message_display(message->data.ptr, message->data.len));
    net_ws_send(c, reply, strlen(reply), NetWsOpcodeText);
}

void send_frame(StreamClientCtx* client, uint8_t display) {
    ApiStreamingCtx* streaming = client->streaming;
    if (client->display_id != display || client->conn->send.len > kScreenClientBacklogMax) return;
    if (dexi_mutex_acquire(streaming->mutex, dexi_ms_to_ticks(kScreenMutexWaitMs)) != DexiStatusOk) return;
    if (streaming->display_id == display && streaming->frame_size != 0) {
        net_ws_send(client->conn, streaming->compressed_buffer, streaming->frame_size, NetWsOpcodeBinary);
    }
    dexi_mutex_release(streaming->mutex);
}

void client_wakeup(NetConn* c, NetStr* bytes) {
    StreamClientCtx* client = client_of(c);
    switch (client->state) {
        case StreamClientStateRequestingPing:
            net_ws_send(c, "", 0, NetWsOpcodePing);
            client->state = StreamClientStateWaitingPong;
            break;
        case StreamClientStateInvalid:
            DEXI_LOG_I(kTag, "Stream client %lu answers no ping: closed", c->id);
            c->is_closing = true;
            break;
        case StreamClientStateActive:
            if (bytes->len == 2 && uint8_t(bytes->ptr[0]) == kWakeupFrame) send_frame(client, uint8_t(bytes->ptr[1]));
            break;
        default:
            break;
    }
}

void client_close(NetConn* c) {
    StreamClientCtx* client = client_of(c);
    ConnectionContext* context = connection_context(c);
    *context = {};
    if (client == nullptr) return;
    ApiStreamingCtx* streaming = client->streaming;
    bool last = false;
    {
        DexiMutexLock lock(streaming->clients_lock);
        for (StreamClientCtx** at = &streaming->clients; *at != nullptr; at = &(*at)->next) {
            if (*at == client) {
                *at = client->next;
                break;
            }
        }
        (*count_of(streaming, client->display_id))--;
        update_mode(streaming);
        last = streaming->clients == nullptr;
    }
    net_timer_free(c->mgr, client->heartbeat_timer);
    free(client);
    if (last) frame_thread_stop(streaming);
    DEXI_LOG_I(kTag, "Stream client %lu left, %u in all", c->id, unsigned(clients_count(streaming)));
}

// A display query of exactly one character, "0" or "1"; -1 otherwise.
int display_query(const NetHttpMessage* hm) {
    char text[2];
    if (net_http_get_var(&hm->query, "display", text, sizeof(text)) != 1) return -1;
    if (text[0] == '0') return GuiDisplayIdFront;
    if (text[0] == '1') return GuiDisplayIdBack;
    return -1;
}

bool wants_png(const NetHttpMessage* hm) {
    char text[4];
    return net_http_get_var(&hm->query, "format", text, sizeof(text)) == 3 && strcmp(text, "png") == 0;
}

void reply_png(NetConn* c, Gui* gui, GuiDisplayId display) {
    auto* png = static_cast<uint8_t*>(malloc(kScreenPngSizeMax));
    gui_lock(gui);
    size_t length = screen_png_encode(display, gui_display_get_frame_buffer(gui, display), png, kScreenPngSizeMax);
    gui_unlock(gui);
    dexi_check(length != 0);
    net_printf(c, "HTTP/1.1 200 OK\r\n" HTTP_CORS_HEADERS "Content-Type: image/png\r\nContent-Length: %zu\r\n\r\n",
               length);
    net_send(c, png, length);
    free(png);
}

void reply_base64(NetConn* c, Gui* gui, GuiDisplayId display) {
    auto* raw = static_cast<uint8_t*>(malloc(kScreenRawBufferSize));
    size_t size = capture_locked(gui, display, raw);
    size_t text_size = (size + 2) / 3 * 4 + 1;
    auto* text = static_cast<char*>(malloc(text_size));
    net_base64_encode(raw, size, text, text_size);
    net_http_reply(c, 200, HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n", "%s\r\n", text);
    free(text);
    free(raw);
}

}  // namespace

// ---- Handlers ----------------------------------------------------------------------------------

bool http_api_screen_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void*) {
    if (!dexi_string_empty(path)) return false;  // "screen/ws" and the files below
    if (method != HttpMethodGet) {
        http_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    int display = display_query(hm);
    if (display < 0) {
        http_reply_error(c, 400, "Wrong display");
        return true;
    }
    auto* gui = static_cast<Gui*>(dexi_record_open("gui"));
    if (wants_png(hm)) {
        reply_png(c, gui, GuiDisplayId(display));
    } else {
        reply_base64(c, gui, GuiDisplayId(display));
    }
    dexi_record_close("gui");
    return true;
}

void* http_api_screen_ws_alloc(void) {
    auto* streaming = static_cast<ApiStreamingCtx*>(calloc(1, sizeof(ApiStreamingCtx)));
    streaming->clients_lock = dexi_mutex_alloc(DexiMutexTypeNormal);
    streaming->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    return streaming;
}

void http_api_screen_ws_free(void* ctx) {
    auto* streaming = static_cast<ApiStreamingCtx*>(ctx);
    dexi_check(streaming->clients == nullptr);
    dexi_mutex_free(streaming->clients_lock);
    dexi_mutex_free(streaming->mutex);
    free(streaming);
}

bool http_api_screen_ws_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx) {
    if (!dexi_string_empty(path)) return false;
    auto* streaming = static_cast<ApiStreamingCtx*>(ctx);
    if (method != HttpMethodWebSocket) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    uint8_t count;
    {
        DexiMutexLock lock(streaming->clients_lock);
        count = clients_count(streaming);
    }
    if (count >= kScreenClientsMax) {
        http_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    streaming->mgr = c->mgr;
    ConnectionContext* context = connection_context(c);
    context->ws.on_open = client_open;
    context->ws.on_message = client_message;
    context->ws.on_close = client_close;
    context->ws.on_wakeup = client_wakeup;
    context->ws.context = streaming;
    if (!net_ws_upgrade(c, hm, nullptr)) *context = {};
    return true;
}
