// The screen family: GET "/api/screen" (one frame of either display, base64 or PNG) and the
// WebSocket "/api/screen/ws" that streams both displays to up to four clients. The frame thread
// "FrameUpd" captures one display every 100 ms under the GUI lock, compresses it once with the
// run-length codec and wakes every client of that display; the web server thread sends.
// `clients_lock` guards the client list and counters, `mutex` the captured display and buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/mutex.h"
#include "dexi/core/thread.h"
#include "gui/gui.h"
#include "web_srv/web_srv.h"

constexpr size_t kScreenFrontWidth = 72;
constexpr size_t kScreenFrontHeight = 16;
constexpr size_t kScreenBackWidth = 160;
constexpr size_t kScreenBackHeight = 80;
constexpr size_t kScreenFrontFrameSize = kScreenFrontWidth * kScreenFrontHeight * 3;  // blue, green, red
constexpr size_t kScreenBackFrameSize = kScreenBackWidth * kScreenBackHeight / 2;     // 4-bit grey
constexpr size_t kScreenRawBufferSize = 6400;
constexpr size_t kScreenCompressedBufferSize = 7000;
constexpr size_t kScreenFrontBlockSize = 3;
constexpr size_t kScreenBackBlockSize = 2;
constexpr uint8_t kScreenClientsMax = 4;
constexpr uint32_t kScreenHeartbeatMs = 10000;
constexpr uint32_t kScreenCapturePeriodMs = 100;
constexpr uint32_t kScreenMutexWaitMs = 10;
// A client that does not read keeps at most this many unsent bytes; later frames skip it.
constexpr size_t kScreenClientBacklogMax = 2 * kScreenCompressedBufferSize;
// "display" of a client that has not chosen one.
constexpr uint8_t kScreenDisplayNone = 2;

static_assert(kScreenFrontFrameSize <= kScreenRawBufferSize && kScreenBackFrameSize <= kScreenRawBufferSize,
              "a captured frame must fit the raw buffer");
static_assert(kScreenCompressedBufferSize > kScreenRawBufferSize, "the codec needs more room than its input");

enum ApiStreamingMode : uint8_t {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
};

enum StreamClientState : uint8_t {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
};

struct ApiStreamingCtx;

struct StreamClientCtx {
    NetConn* conn;
    NetTimer* heartbeat_timer;
    uint8_t display_id;
    StreamClientState state;
    ConnectionContext* context;
    ApiStreamingCtx* streaming;
    StreamClientCtx* next;
};

struct ApiStreamingCtx {
    DexiMutex* clients_lock;
    StreamClientCtx* clients;
    uint8_t idle_clients_count;
    uint8_t front_clients_count;
    uint8_t back_clients_count;
    ApiStreamingMode mode;
    DexiMutex* mutex;
    DexiThread* thread;
    volatile bool stop;
    Gui* gui;
    uint8_t display_id;
    size_t frame_size;
    uint8_t* compressed_buffer;
    uint8_t* raw_buffer;
    NetMgr* mgr;
    uint32_t frames_skipped;
};

#ifdef __cplusplus
extern "C" {
#endif

// GET /api/screen?display=0|1[&format=png]
bool http_api_screen_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

// WebSocket /api/screen/ws
void* http_api_screen_ws_alloc(void);
void http_api_screen_ws_free(void* ctx);
bool http_api_screen_ws_callback(const DexiString* path, HttpMethod method, NetConn* c, NetHttpMessage* hm, void* ctx);

// The display a client's text message asks for: 0, 1, or kScreenDisplayNone when the text is no
// JSON object with a "display" member that is a number.
uint8_t screen_message_display(const char* text, size_t length);

// The stream's picture of a display from the GUI's frame buffer: the front's bytes as they are,
// the back's 8-bit grey packed two pixels a byte (even pixel in the low nibble). Its size.
size_t screen_frame_capture(GuiDisplayId display, const uint8_t* frame_buffer, uint8_t* raw);
// Codes a captured frame; false when the coding would not fit `dest_size` (the frame is skipped).
bool screen_frame_compress(GuiDisplayId display, const uint8_t* raw, uint8_t* dest, size_t dest_size, size_t* length);

// The GUI's frame buffer of a display as a PNG (front 8-bit RGB, back 8-bit grey) into `dest`;
// its length, or 0 when `dest` is too small.
size_t screen_png_encode(GuiDisplayId display, const uint8_t* frame_buffer, uint8_t* dest, size_t dest_size);
constexpr size_t kScreenPngSizeMax = 8 + 25 + 12 + 2 + 5 * 1 + kScreenBackHeight * (kScreenBackWidth + 1) + 4 + 12 + 64;

#ifdef __cplusplus
}
#endif
