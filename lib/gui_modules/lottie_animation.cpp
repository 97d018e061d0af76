// The Lottie animation module. The Lottie service calls frame_ready in its own thread: the one
// place in the modules that runs outside the GUI thread, hence the bounded lock.
//
// Calls into the service wait for its thread, which itself takes the GUI lock to hand a frame
// over; that wait is bounded, so an application holding the lock while it calls here never
// deadlocks with a frame in flight.
#include "gui_modules/lottie_animation.h"
#include "gui_modules/module_class.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "gui/gui.h"
#include "lottie/lottie.h"
#include "toolkit/canvas.h"

struct LottieAnimation {
    Widget base;
    TkObject* canvas;
    uint8_t* canvas_buf;
    size_t canvas_buf_size;
    LottieServiceTask* lottie_task;
    Gui* gui;
};

namespace {

// A frame waits this long for the GUI lock before it is dropped.
constexpr uint32_t kFrameLockTimeoutMs = 16;

LottieAnimation* as_animation(LottieAnimation* animation) {
    dexi_check(animation && tk_object_is_a(&animation->base.object, &lottie_animation_lvgl_class));
    return animation;
}

void frame_ready(const void* frame, void* context) {
    auto* animation = static_cast<LottieAnimation*>(context);
    if(!gui_lock_timeout(animation->gui, kFrameLockTimeoutMs)) return;
    if(animation->canvas_buf) {
        memcpy(animation->canvas_buf, frame, animation->canvas_buf_size);
        tk_object_invalidate(animation->canvas);
    }
    gui_unlock(animation->gui);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* animation = reinterpret_cast<LottieAnimation*>(object);
    animation->gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    auto* service = static_cast<LottieService*>(dexi_record_open(RECORD_LOTTIE));
    animation->canvas = tk_canvas_create(object);
    animation->lottie_task = lottie_service_task_alloc(service, frame_ready, animation);
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* animation = reinterpret_cast<LottieAnimation*>(object);
    // The task stops before the buffer it copies into goes.
    lottie_service_task_free(animation->lottie_task);
    free(animation->canvas_buf);
    animation->canvas_buf = nullptr;
    dexi_record_close(RECORD_LOTTIE);
    dexi_record_close(RECORD_GUI);
}

}  // namespace

MODULE_CLASS(lottie_animation_lvgl_class, "lottie_animation", LottieAnimation, constructor, destructor);

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<LottieAnimation*>(
        tk_object_create(&lottie_animation_lvgl_class, widget_get_object(parent)));
}

void lottie_animation_free(LottieAnimation* animation) {
    tk_object_delete(&as_animation(animation)->base.object);
}

Widget* lottie_animation_get_base(LottieAnimation* animation) {
    return &as_animation(animation)->base;
}

bool lottie_animation_set_source(LottieAnimation* animation, const char* file_path) {
    dexi_check(file_path);
    LottieServiceTask* task = as_animation(animation)->lottie_task;
    LottieServiceTaskInfo info{};
    if(!lottie_service_task_set_source(task, file_path)) return false;
    if(!lottie_service_task_get_info(task, &info)) return false;
    free(animation->canvas_buf);
    animation->canvas_buf = static_cast<uint8_t*>(calloc(1, info.canvas_buf_size));
    animation->canvas_buf_size = info.canvas_buf_size;
    tk_canvas_set_buffer(animation->canvas, animation->canvas_buf, uint16_t(info.canvas_width),
                         uint16_t(info.canvas_height), TkColorFormatArgb8888);
    return lottie_service_task_start(task);
}

bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_str) {
    dexi_check(slot_str);
    return lottie_service_task_override_slot(as_animation(animation)->lottie_task, slot_str);
}
