// The back display service thread. The GUI thread packs frames into `draw_buffer` under
// `buffers_mutex`; the service swaps the buffers on Draw and sends `send_buffer` on the next frame
// signal. Contrast and sleep holders are guarded by `property_mutex`.
#include <cstdlib>
#include <cstring>

#include "back_display/back_display.h"

#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/mutex.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "dexi_hal/back_display.h"
#include "drivers/ssd1320.h"

namespace {

constexpr const char* kTag = "BackDisplay";
constexpr uint8_t kStartContrast = 25;

// Each event is a separate bit, so one call of the handler can carry several of them and must test
// each.
enum BackDisplayEvent : uint32_t {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventUpdateContrast = 4,
    BackDisplayEventUpdateSleep = 16,
};

}  // namespace

struct BackDisplaySrv {
    DexiEventLoop* event_loop;
    // Two packed frames. The two pointers below refer to different ones at all times, because they
    // are only ever swapped.
    uint8_t data[2][kSsd1320FrameSize];
    DexiMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // Set while the send buffer holds a frame the panel has not received. Only the event handler
    // touches it, so it needs no lock.
    bool dirty;
    DexiMutex* property_mutex;
    uint8_t sensor_contrast;
    uint32_t sleep_holders;
};

namespace {

// Holds a mutex for the length of a scope, so every way out releases it. Copying is disabled
// because a copy would release the same mutex twice.
class Hold {
public:
    explicit Hold(DexiMutex* mutex) : mutex_(mutex) {
        dexi_check(dexi_mutex_acquire(mutex_, DexiWaitForever) == DexiStatusOk);
    }
    ~Hold() { dexi_mutex_release(mutex_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    DexiMutex* mutex_;
};

// Draw is handled before Tearing: when both bits arrive together, the new frame is swapped in
// first and still goes out with this frame signal.
void back_display_events(uint32_t events, void* context) {
    auto* display = static_cast<BackDisplaySrv*>(context);
    if (events & BackDisplayEventDraw) {
        // The lock keeps the pointers in place while another thread is packing a frame through
        // them.
        Hold hold(display->buffers_mutex);
        uint8_t* drawn = display->draw_buffer;
        display->draw_buffer = display->send_buffer;
        display->send_buffer = drawn;
        display->dirty = true;
    }
    // A frame signal with nothing new to show sends nothing. The transfer runs without the mutex,
    // so a drawing thread can fill the other buffer meanwhile.
    if ((events & BackDisplayEventTearing) && display->dirty) {
        display->dirty = false;
        ssd1320_draw(display->send_buffer);
    }
    if (events & (BackDisplayEventUpdateContrast | BackDisplayEventUpdateSleep)) {
        Hold hold(display->property_mutex);
        if (events & BackDisplayEventUpdateContrast) ssd1320_set_contrast(display->sensor_contrast);
        // The count decides, not the number of events, so requests that merged into one event
        // still lead to the right state: two sleeps and one wake leave one holder and a sleeping
        // panel.
        if (events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(display->sleep_holders != 0);
    }
}

// Interrupt context: the panel began a refresh.
void back_display_frame_signal(void* context) {
    dexi_event_loop_set_custom_event(static_cast<BackDisplaySrv*>(context)->event_loop, BackDisplayEventTearing);
}

BackDisplaySrv* back_display_alloc() {
    // The zeroed memory gives two black frames, no frame waiting and no sleep holders.
    auto* display = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    display->event_loop = dexi_event_loop_alloc();
    display->buffers_mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    display->property_mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    display->send_buffer = display->data[0];
    display->draw_buffer = display->data[1];
    display->sensor_contrast = kStartContrast;
    dexi_event_loop_set_custom_event_callback(display->event_loop, back_display_events, display);
    ssd1320_init();
    // Attached only once the buffers, the event loop and its callback exist, since a signal may
    // come at any moment from here on.
    dexi_hal_back_display_frame_signal_attach(back_display_frame_signal, display);
    // The panel keeps the init table's contrast until told otherwise: give it the service's.
    dexi_event_loop_set_custom_event(display->event_loop, BackDisplayEventUpdateContrast);
    return display;
}

}  // namespace

int32_t back_display_srv(void*) {
    dexi_thread_set_current_priority(DexiThreadPriorityHigh);
    BackDisplaySrv* display = back_display_alloc();
    // The record appears after the setup is complete, so whoever opens it gets an instance ready
    // for use.
    dexi_record_create(RECORD_BACK_DISPLAY, display);
    dexi_event_loop_run(display->event_loop);
    dexi_crash("BackDisplaySrv event loop ended");
}

namespace {

// Two 8-bit gray pixels per byte, 4 bits each (the left pixel in the low nibble), eight pixels
// at a time: each 16-bit lane of a little-endian word gathers its byte, then the lanes close up.
void pack_gray4(const uint8_t* gray, uint8_t* out) {
    static_assert(kSsd1320FrameSize % 4 == 0, "whole words");
    for (size_t i = 0; i < kSsd1320FrameSize; i += 4, gray += 8) {
        uint64_t pixels;
        std::memcpy(&pixels, gray, sizeof pixels);
        uint64_t lanes = ((pixels & 0xF000F000F000F000ull) >> 8) | ((pixels >> 4) & 0x000F000F000F000Full);
        lanes = (lanes | (lanes >> 8)) & 0x0000FFFF0000FFFFull;
        lanes = (lanes | (lanes >> 16)) & 0x00000000FFFFFFFFull;
        const auto packed = static_cast<uint32_t>(lanes);
        std::memcpy(out + i, &packed, sizeof packed);
    }
}

}  // namespace

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    dexi_check(instance != nullptr && data != nullptr);
    {
        Hold hold(instance->buffers_mutex);
        pack_gray4(data, instance->draw_buffer);
    }
    dexi_event_loop_set_custom_event(instance->event_loop, BackDisplayEventDraw);
}

void back_display_set_contrast(BackDisplaySrv* instance, BackDisplayContrast contrast) {
    dexi_check(instance != nullptr);
    {
        Hold hold(instance->property_mutex);
        // The event carries no value. The service reads this field when it runs, so of two quick
        // calls the later contrast wins.
        instance->sensor_contrast = contrast.val;
    }
    dexi_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateContrast);
}

void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep) {
    dexi_check(instance != nullptr);
    {
        Hold hold(instance->property_mutex);
        if (sleep) {
            ++instance->sleep_holders;
        } else if (instance->sleep_holders > 0) {
            --instance->sleep_holders;
        } else {
            // A wake without a matching sleep must not wrap the count into a panel that never wakes.
            dexi_log_print_format(DexiLogLevelWarn, kTag, "Wake request without a sleep holder");
        }
    }
    dexi_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateSleep);
}

size_t back_display_get_width(void) { return kSsd1320Width; }

size_t back_display_get_height(void) { return kSsd1320Height; }
