// The display mirror: an image over the GUI's front frame buffer (no copy), stretched 2×, and
// invalidated on every second refresh of the front display (the first, third, fifth ...). The
// front refreshes only when it changed, so a change whose refresh was skipped is picked up a
// moment later by a one-shot timer: the copy never stays behind the front.
#include "gui_modules/display_mirror.h"
#include "gui_modules/module_class.h"

#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "gui/gui.h"
#include "toolkit/display.h"
#include "toolkit/image.h"
#include "toolkit/timer.h"

struct DisplayMirror {
    Widget base;
    TkDisplay* display;
    TkObject* mirror_image;
    TkImageDescriptor mirror_image_dsc;
    uint32_t refresh_count;
    TkTimer* catch_up;
};

namespace {

constexpr uint8_t kScale = 2;
// A skipped refresh is drawn after this long unless the next one comes first.
constexpr uint32_t kCatchUpMs = 2 * kGuiTickMs;

DisplayMirror* as_mirror(DisplayMirror* mirror) {
    dexi_check(mirror && tk_object_is_a(&mirror->base.object, &display_mirror_lvgl_class));
    return mirror;
}

void front_refreshed(TkEvent* event) {
    auto* mirror = static_cast<DisplayMirror*>(event->user_data);
    if(mirror->refresh_count++ % 2 == 0) {
        tk_timer_pause(mirror->catch_up);
        tk_object_invalidate(mirror->mirror_image);
        return;
    }
    tk_timer_reset(mirror->catch_up);
    tk_timer_resume(mirror->catch_up);
}

void catch_up(TkTimer* timer) {
    auto* mirror = static_cast<DisplayMirror*>(tk_timer_get_user_data(timer));
    tk_timer_pause(timer);
    tk_object_invalidate(mirror->mirror_image);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* mirror = reinterpret_cast<DisplayMirror*>(object);
    auto* gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    mirror->display = gui_display_get_toolkit_display(gui, GuiDisplayIdFront);
    mirror->mirror_image_dsc = TkImageDescriptor{TkColorFormatRgb888,  kGuiFrontWidth,
                                                 kGuiFrontHeight,       kGuiFrontWidth * 3,
                                                 gui_display_get_frame_buffer(gui, GuiDisplayIdFront),
                                                 kGuiFrontBufferSize};
    mirror->mirror_image = tk_image_create(object);
    tk_image_set_descriptor(mirror->mirror_image, &mirror->mirror_image_dsc);
    tk_image_set_scale(mirror->mirror_image, kScale);
    tk_object_set_align(mirror->mirror_image, TkAlignCenter);
    mirror->catch_up = tk_timer_create(catch_up, kCatchUpMs, mirror);
    tk_timer_pause(mirror->catch_up);
    tk_display_add_event_callback(mirror->display, front_refreshed, mirror);
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* mirror = reinterpret_cast<DisplayMirror*>(object);
    tk_display_remove_event_callback_with_data(mirror->display, front_refreshed, mirror);
    tk_timer_delete(mirror->catch_up);
    dexi_record_close(RECORD_GUI);
}

}  // namespace

MODULE_CLASS(display_mirror_lvgl_class, "display_mirror", DisplayMirror, constructor, destructor);

DisplayMirror* display_mirror_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<DisplayMirror*>(
        tk_object_create(&display_mirror_lvgl_class, widget_get_object(parent)));
}

void display_mirror_free(DisplayMirror* mirror) {
    tk_object_delete(&as_mirror(mirror)->base.object);
}

Widget* display_mirror_get_base(DisplayMirror* mirror) {
    return &as_mirror(mirror)->base;
}
