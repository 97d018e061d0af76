// The stand-in animation view: the file's sequencer decodes straight into the canvas's buffer.
#include "anim_view/anim_view.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "storage/storage.h"
#include "toolkit/canvas.h"
#include "toolkit/timer.h"

// Owns the file, the pixel buffer, the canvas and the timer. The file decodes into `pixels` and
// the canvas draws from the same memory, so the buffer has to outlive both. `context` is only
// handed back to the callback and is not freed here.
struct AnimView {
    AnimFile* file;
    AnimFileInfo info;
    uint8_t* pixels;
    TkObject* canvas;
    TkTimer* timer;
    AnimViewFrameCallback callback;
    void* context;
};

namespace {

// Runs once per timer period: decodes one frame into the shared buffer and redraws the canvas
// unless the frame reports no change.
void step(TkTimer* timer) {
    auto* view = static_cast<AnimView*>(tk_timer_get_user_data(timer));
    const AnimFileFrameInfo frame = anim_file_frame(view->file);
    if (!(frame.flags & AnimFileFrameFlagNoChange)) tk_object_invalidate(view->canvas);
    // A finished range keeps its last picture; nothing more to advance.
    if (frame.flags & (AnimFileFrameFlagFinished | AnimFileFrameFlagError)) tk_timer_pause(view->timer);
    // Called after the pause above, so a callback that starts another section on the finished
    // frame does not have its resumed timer paused again.
    if (view->callback != nullptr) view->callback(view, frame, view->context);
}

}  // namespace

AnimView* anim_view_alloc(TkObject* parent, const char* path) {
    dexi_check(parent != nullptr && path != nullptr);
    auto* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    AnimFile* file = anim_file_alloc(storage, path);
    dexi_record_close(RECORD_STORAGE);
    if (file == nullptr) return nullptr;
    auto* view = static_cast<AnimView*>(calloc(1, sizeof(AnimView)));
    view->file = file;
    view->info = anim_file_info(file);
    view->pixels = static_cast<uint8_t*>(calloc(1, view->info.out_buffer_size));
    anim_file_set_out_buf(file, view->pixels);
    view->canvas = tk_canvas_create(parent);
    tk_canvas_set_buffer(view->canvas, view->pixels, static_cast<uint16_t>(view->info.width),
                         static_cast<uint16_t>(view->info.height), TkColorFormatRgb888);
    // The period is in whole milliseconds, rounded down: 30 frames per second gives 33.
    view->timer = tk_timer_create(step, 1000 / view->info.fps, view);
    // Stays paused until a section has been chosen by anim_view_play.
    tk_timer_pause(view->timer);
    return view;
}

void anim_view_free(AnimView* view) {
    if (view == nullptr) return;
    // The timer goes first so that no step can run on a half-freed view. The canvas and the file
    // both hold the pixel buffer, so it is freed after them.
    tk_timer_delete(view->timer);
    tk_object_delete(view->canvas);
    anim_file_free(view->file);
    free(view->pixels);
    free(view);
}

TkObject* anim_view_get_object(AnimView* view) {
    dexi_check(view != nullptr);
    return view->canvas;
}

bool anim_view_play(AnimView* view, const char* section, uint8_t flags) {
    dexi_check(view != nullptr);
    // An unknown section returns before the timer is touched, so a running view keeps running and
    // a paused one stays paused.
    if (!anim_file_set_section(view->file, flags, section)) return false;
    tk_timer_resume(view->timer);
    tk_timer_ready(view->timer);
    return true;
}

bool anim_view_show_paused(AnimView* view, const char* section) {
    dexi_check(view != nullptr);
    if (!anim_file_set_section(view->file, AnimFilePlayFlagNone, section)) return false;
    // Decodes one frame directly rather than through step, so the frame callback is not called.
    // The redraw below is unconditional, whatever the frame's flags say.
    anim_file_frame(view->file);
    tk_object_invalidate(view->canvas);
    tk_timer_pause(view->timer);
    return true;
}

void anim_view_pause(AnimView* view) {
    dexi_check(view != nullptr);
    tk_timer_pause(view->timer);
}

bool anim_view_is_playing(const AnimView* view) {
    dexi_check(view != nullptr);
    // Also false once a range has finished or failed, because step pauses the timer then.
    return !tk_timer_is_paused(view->timer);
}

void anim_view_set_frame_callback(AnimView* view, AnimViewFrameCallback callback, void* context) {
    dexi_check(view != nullptr);
    // A null callback turns the notifications off; step tests for it on each frame.
    view->callback = callback;
    view->context = context;
}
