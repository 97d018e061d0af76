// The timer indicator's layers. The progress layer is rendered by the Lottie service in its own
// thread: frames land in a pending buffer under a mutex, and a toolkit timer (GUI thread) copies
// the newest one into the canvas, so the Lottie thread never needs the GUI lock.
#include "widgets/timer_indicator.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/mutex.h"
#include "dexi/core/record.h"
#include "lottie/lottie.h"
#include "widgets/kuvo_widget_util.h"

namespace {
// Stacks a background animation, a Lottie-rendered progress layer and a foreground image, with a
// preset naming the file for each. Applying a preset rebuilds the layers, either at once or after
// a transition that plays its own animation while the width changes. Progress becomes a slot text
// that moves the Lottie picture. Rendered frames pass from the Lottie thread to the canvas through
// two buffers of equal size. The mutex guards the pending buffer and the new-frame flag, which
// both threads use.
constexpr uint32_t kFrameCopyPeriodMs = 40;
}  // namespace

struct TimerIndicator {
    Widget* base;
    AnimPlayer* background;
    TkObject* progress;
    TkObject* foreground;
    // A copy, so the preset passed to apply_preset may be a local variable.
    TimerIndicatorPreset preset;
    // Only the pointer is kept, so the caller's preset must stay valid until the transition has
    // ended.
    const TimerIndicatorPreset* pending_preset;  // applied when the transition ends

    LottieService* lottie;
    // Null while no progress layer is loaded; setting progress then only stores the value.
    LottieServiceTask* task;
    DexiMutex* frame_mutex;
    uint8_t* pending_frame;  // written by the Lottie thread
    uint8_t* canvas_frame;   // shown by the canvas
    size_t frame_size;
    // Guarded by frame_mutex, like the pending buffer.
    bool has_new_frame;
    TkTimer* frame_timer;
    // The last slot text handed on, used to skip repeats; emptied with the layer.
    char slot_text[kTimerIndicatorSlotTextSize];
    // Outlives a change of preset, so a newly loaded layer starts at the current share.
    float progress_value;
};

namespace {

// Runs in the Lottie thread. It overwrites a frame that was not yet copied, so a slow display
// skips frames instead of queueing them.
void lottie_frame_ready(const void* canvas_buf, void* context) {
    auto* indicator = static_cast<TimerIndicator*>(context);
    dexi_mutex_acquire(indicator->frame_mutex, DexiWaitForever);
    if (indicator->pending_frame != nullptr) {
        std::memcpy(indicator->pending_frame, canvas_buf, indicator->frame_size);
        indicator->has_new_frame = true;
    }
    dexi_mutex_release(indicator->frame_mutex);
}

// Runs in the GUI thread every 40 ms. Copying under the mutex keeps a half-written frame off the
// canvas.
void copy_frame(TkTimer* timer) {
    auto* indicator = static_cast<TimerIndicator*>(tk_timer_get_user_data(timer));
    dexi_mutex_acquire(indicator->frame_mutex, DexiWaitForever);
    bool changed = indicator->has_new_frame && indicator->canvas_frame != nullptr;
    if (changed) std::memcpy(indicator->canvas_frame, indicator->pending_frame, indicator->frame_size);
    indicator->has_new_frame = false;
    dexi_mutex_release(indicator->frame_mutex);
    // Redraws only after a copy, and with the mutex released, so the Lottie thread does not wait
    // for it.
    if (changed) tk_object_invalidate(indicator->progress);
}

// The order matters: first end the task that writes frames, then detach the canvas from its
// buffer, then free both buffers. Does no harm when nothing is loaded, since the task check and
// free() accept null.
void clear_progress_layer(TimerIndicator* indicator) {
    if (indicator->task != nullptr) {
        lottie_service_task_free(indicator->task);  // no callback runs after this returns
        indicator->task = nullptr;
    }
    tk_image_clear(indicator->progress);
    dexi_mutex_acquire(indicator->frame_mutex, DexiWaitForever);
    free(indicator->pending_frame);
    free(indicator->canvas_frame);
    indicator->pending_frame = nullptr;
    indicator->canvas_frame = nullptr;
    indicator->has_new_frame = false;
    dexi_mutex_release(indicator->frame_mutex);
    // Without this, a new layer at the same position would match the old text and never receive
    // its override.
    indicator->slot_text[0] = '\0';
}

void load_progress_layer(TimerIndicator* indicator, const char* path) {
    // Opened when the first progress layer is needed and then kept for later presets;
    // timer_indicator_free closes it.
    if (indicator->lottie == nullptr) indicator->lottie = static_cast<LottieService*>(dexi_record_open(RECORD_LOTTIE));
    indicator->task = lottie_service_task_alloc(indicator->lottie, lottie_frame_ready, indicator);
    LottieServiceTaskInfo info;
    // On failure the task is dropped and the layer stays empty, while the background and
    // foreground still work.
    if (!lottie_service_task_set_source(indicator->task, path) || !lottie_service_task_get_info(indicator->task, &info)) {
        lottie_service_task_free(indicator->task);
        indicator->task = nullptr;
        return;
    }
    // The buffers must exist before the task starts, because a frame that finds no pending buffer
    // is dropped.
    dexi_mutex_acquire(indicator->frame_mutex, DexiWaitForever);
    indicator->frame_size = info.canvas_buf_size;
    indicator->pending_frame = static_cast<uint8_t*>(calloc(1, info.canvas_buf_size));
    indicator->canvas_frame = static_cast<uint8_t*>(calloc(1, info.canvas_buf_size));
    dexi_mutex_release(indicator->frame_mutex);
    tk_canvas_set_buffer(indicator->progress, indicator->canvas_frame, static_cast<uint16_t>(info.canvas_width),
                         static_cast<uint16_t>(info.canvas_height), TkColorFormatArgb8888);
    // Called before the start below so that the first picture shows the stored progress rather
    // than the file's own position.
    timer_indicator_set_progress(indicator, indicator->progress_value);
    lottie_service_task_start(indicator->task);
}

void apply_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset) {
    indicator->preset = *preset;
    // A null path clears the layer; the same path keeps playing where it is.
    anim_player_set_source(indicator->background, preset->background_config.anim_path);
    // The old layer goes even when the new preset has none, so no progress picture is left from
    // the preset before.
    clear_progress_layer(indicator);
    if (preset->progress_config.lottie_path != nullptr) load_progress_layer(indicator, preset->progress_config.lottie_path);
    tk_image_clear(indicator->foreground);
    if (preset->foreground_config.image_path != nullptr) {
        tk_image_set_path(indicator->foreground, preset->foreground_config.image_path);
    }
}

// Ends the transition: the width goes back to following the content, then the waiting preset
// replaces the transition's animation.
void transition_done(void* variable, void* user_data) {
    (void)variable;
    auto* indicator = static_cast<TimerIndicator*>(user_data);
    tk_object_set_width(widget_get_object(indicator->base), kTkSizeContent);
    if (indicator->pending_preset != nullptr) apply_preset(indicator, indicator->pending_preset);
    indicator->pending_preset = nullptr;
}

}  // namespace

TimerIndicator* timer_indicator_alloc(Widget* parent) {
    auto* indicator = static_cast<TimerIndicator*>(calloc(1, sizeof(TimerIndicator)));
    indicator->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(indicator->base);
    tk_object_set_style_number(base, TkStyleClipCorner, 1);
    indicator->background = anim_player_alloc(indicator->base);
    indicator->progress = tk_canvas_create(base);
    indicator->foreground = tk_image_create(base);
    indicator->frame_mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    indicator->frame_timer = tk_timer_create(copy_frame, kFrameCopyPeriodMs, indicator);
    return indicator;
}

// The task goes first, since its callback uses the mutex and the buffers. The copy timer is
// deleted before the canvas it redraws, and the record is closed once no task uses it.
void timer_indicator_free(TimerIndicator* indicator) {
    dexi_check(indicator != nullptr);
    tk_animation_stop(widget_get_object(indicator->base), nullptr);
    clear_progress_layer(indicator);
    tk_timer_delete(indicator->frame_timer);
    widget_free(indicator->base);
    dexi_mutex_free(indicator->frame_mutex);
    if (indicator->lottie != nullptr) dexi_record_close(RECORD_LOTTIE);
    free(indicator);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    dexi_check(indicator != nullptr);
    return indicator->base;
}

// Without a transition the preset is applied at once. With one, the layers are cleared except for
// the transition's animation, the width is animated, and the real preset waits for the end.
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition) {
    dexi_check(indicator != nullptr && preset != nullptr);
    TkObject* base = widget_get_object(indicator->base);
    // Ends a width animation still running from an earlier transition, so that two of them do not
    // compete for the same width.
    tk_animation_stop(base, kuvo_exec_width);
    if (transition == nullptr) {
        apply_preset(indicator, preset);
        return;
    }
    // A preset with null paths empties the progress and foreground layers; only the background
    // gets a file.
    TimerIndicatorPreset cleared = {};
    cleared.background_config.anim_path = transition->anim_path;
    apply_preset(indicator, &cleared);
    kuvo_anim_restart(indicator->background, "default", true);
    indicator->pending_preset = preset;
    TkAnimationSpec spec = kuvo_animation_bezier(base, kuvo_exec_width, transition->start_width_px,
                                                 transition->end_width_px, transition->duration_ms, 307, 0, 307, 1024);
    spec.done = transition_done;
    spec.user_data = indicator;
    tk_animation_start(&spec);
}

// May be called at any time, also before a preset is set. A preset without a moving layer gives no
// slot text, and the call then ends after storing the value.
void timer_indicator_set_progress(TimerIndicator* indicator, float progress) {
    dexi_check(indicator != nullptr);
    indicator->progress_value = progress;
    if (indicator->task == nullptr) return;
    char text[kTimerIndicatorSlotTextSize];
    if (!timer_indicator_progress_slot_text(&indicator->preset, progress, text, sizeof(text))) return;
    // The text has two decimals, so tiny steps vanish: with a travel of 38, shares of 0.5 and
    // 0.5001 both print 19.00, and the costly rendering is skipped.
    if (std::strcmp(text, indicator->slot_text) == 0) return;  // the same picture: no re-render
    std::memcpy(indicator->slot_text, text, sizeof(text));
    // A new override renders nothing by itself; starting again draws the moved picture at once.
    if (lottie_service_task_override_slot(indicator->task, text)) lottie_service_task_start(indicator->task);
}

// Pausing stops the copying and the background but not the Lottie task. Frames that arrive
// meanwhile replace each other in the pending buffer, and the newest appears after resuming.
void timer_indicator_enable_animations(TimerIndicator* indicator, bool enable) {
    dexi_check(indicator != nullptr);
    if (enable) {
        tk_timer_resume(indicator->frame_timer);
        anim_player_start(indicator->background);
    } else {
        tk_timer_pause(indicator->frame_timer);
        anim_player_pause(indicator->background);
    }
}

// Points into the indicator, so the text changes with later progress or preset calls and is gone
// once the indicator is freed.
const char* timer_indicator_get_slot_text(const TimerIndicator* indicator) {
    dexi_check(indicator != nullptr);
    return indicator->slot_text;
}
