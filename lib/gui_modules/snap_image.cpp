// The snapshot image: a toolkit image over a buffer of the display's own size and format, so the
// copy is one memcpy of the frame (the canvas class takes only 24- and 32-bit buffers, and the
// back display is 8-bit gray).
#include "gui_modules/module_class.h"
#include "gui_modules/snap_image.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "toolkit/display.h"
#include "toolkit/image.h"
#include "toolkit/snapshot.h"

namespace {

// Holds a picture buffer as large as the display's frame and shows it through a toolkit image. The
// constructor allocates the buffer and describes it with the display's format and stride.
// snap_image_set_effect only records a strength; the picture changes when
// snap_image_capture_display copies the frame and runs the effects in place. A new strength
// therefore needs a new capture, which starts again from an untouched frame.
constexpr uint8_t kEffectCount = 2;
// Blur passes are strength / this: 0 below 127, 1 from 127, 2 at 254 and 255.
constexpr uint8_t kBlurStrengthPerPass = 127;

}  // namespace

struct SnapImage {
    Widget base;
    TkObject* canvas;
    uint8_t* canvas_buf;
    // Handed to the image by address, so it lives in the widget and not on the constructor's
    // stack.
    TkImageDescriptor descriptor;
    uint8_t effect_strength[kEffectCount];
};

namespace {

SnapImage* as_snap(SnapImage* snap) {
    dexi_check(snap && tk_object_is_a(&snap->base.object, &snap_image_lvgl_class));
    return snap;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* snap = reinterpret_cast<SnapImage*>(object);
    TkDisplay* display = object->display;
    dexi_check(display);
    // The stride is the length of a row in bytes: 300 bytes by 10 rows makes 3000.
    const uint32_t size = display->stride * uint32_t(display->height);
    // Zeroed, so the picture is black until the first capture.
    snap->canvas_buf = static_cast<uint8_t*>(calloc(1, size));
    snap->descriptor = TkImageDescriptor{display->format, uint16_t(display->width), uint16_t(display->height),
                                         display->stride, snap->canvas_buf, size};
    snap->canvas = tk_image_create(object);
    tk_image_set_descriptor(snap->canvas, &snap->descriptor);
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* snap = reinterpret_cast<SnapImage*>(object);
    free(snap->canvas_buf);
    snap->canvas_buf = nullptr;
}

}  // namespace

MODULE_CLASS(snap_image_lvgl_class, "snap_image", SnapImage, constructor, destructor);

SnapImage* snap_image_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<SnapImage*>(tk_object_create(&snap_image_lvgl_class, widget_get_object(parent)));
}

void snap_image_free(SnapImage* snap) {
    tk_object_delete(&as_snap(snap)->base.object);
}

Widget* snap_image_get_base(SnapImage* snap) {
    return &as_snap(snap)->base;
}

void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength) {
    // The enum is a plain byte, so a value of 2 or more could reach this call and would index past
    // the two strengths.
    dexi_check(effect < kEffectCount);
    as_snap(snap)->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap) {
    as_snap(snap);
    TkImageDescriptor& picture = snap->descriptor;
    tk_snapshot_take(snap->base.object.display, snap->canvas_buf, picture.data_size);
    const uint8_t blur = snap->effect_strength[SnapImageEffectBlur];
    const uint8_t dim = snap->effect_strength[SnapImageEffectDim];
    // Any strength but 0 requires the 24-bit format, even one too weak to blur: 100 / 127 is 0
    // passes, 200 / 127 is 1.
    if(blur) {
        dexi_check(picture.format == TkColorFormatRgb888);
        tk_snapshot_box_blur(snap->canvas_buf, picture.width, picture.height, blur / kBlurStrengthPerPass);
    }
    if(dim) {
        dexi_check(picture.format == TkColorFormatRgb888);
        tk_snapshot_darken(snap->canvas_buf, picture.width, picture.height, dim);
    }
    // The buffer changed without the image knowing; without this the old picture could stay on
    // screen.
    tk_object_invalidate(snap->canvas);
}
