// The QR code class. The encoded symbol is kept (a few hundred bytes at most for the short codes
// of this device) and drawn on every refresh of its area.
#include "toolkit/qrcode.h"

#include <qrcodegen.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/draw.h"

namespace {

// Draws a QR symbol as filled squares over a light background, as a class derived from the base
// object. tk_qrcode_create sets the colours and size, tk_qrcode_update encodes data into a heap
// buffer owned by the object and requests a redraw, and the draw event reads that buffer. The
// destructor frees it. The TkObject must stay the first member, because as_qrcode casts between
// the two pointers.
struct TkQrcode {
    TkObject object;
    uint8_t* symbol;  // qrcodegen's buffer, null without a code
    TkColor dark;
    TkColor light;
};

TkQrcode* as_qrcode(const TkObject* object) {
    dexi_check(object && tk_object_is_a(object, &tk_qrcode_class));
    return reinterpret_cast<TkQrcode*>(const_cast<TkObject*>(object));
}

void draw(TkQrcode* qrcode, const TkDrawContext* context) {
    TkArea area = qrcode->object.coords;
    TkRectDescriptor rect{};
    rect.background_color = qrcode->light;
    rect.background_opacity = kTkOpacityCover;
    tk_draw_rect(context, &area, &rect);
    // Without a symbol the light rectangle is all that is drawn.
    if(!qrcode->symbol) return;
    int modules = qrcodegen_getSize(qrcode->symbol);
    TkCoord side = std::min(tk_area_width(area), tk_area_height(area));
    // Whole-pixel scaling leaves a remainder that is split around the code: a side of 100 with 29
    // modules gives scale 3, 87 pixels used and an offset of 6.
    TkCoord scale = side / modules;
    if(scale < 1) scale = 1;
    TkCoord x0 = area.x1 + (tk_area_width(area) - modules * scale) / 2;
    TkCoord y0 = area.y1 + (tk_area_height(area) - modules * scale) / 2;
    rect.background_color = qrcode->dark;
    for(int y = 0; y < modules; y++) {
        for(int x = 0; x < modules; x++) {
            if(!qrcodegen_getModule(qrcode->symbol, x, y)) continue;
            // Area ends are inclusive, hence the -1: at scale 3 a module starting at 6 covers 6 to
            // 8 and the next starts at 9.
            TkArea module{x0 + x * scale, y0 + y * scale, x0 + (x + 1) * scale - 1, y0 + (y + 1) * scale - 1};
            tk_draw_rect(context, &module, &rect);
        }
    }
}

void qrcode_event(const TkClass* klass, TkEvent* event) {
    // The base runs first, so whatever it draws lies under the code.
    tk_event_call_base(klass, event);
    if(event->code == TkEventDrawMain) {
        draw(as_qrcode(event->target), static_cast<const TkDrawContext*>(event->param));
    }
}

void qrcode_destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    TkQrcode* qrcode = as_qrcode(object);
    free(qrcode->symbol);
    qrcode->symbol = nullptr;
}

}  // namespace

const TkClass tk_qrcode_class = {
    .name = "qrcode",
    .base = &tk_object_class,
    .constructor = nullptr,
    .destructor = qrcode_destructor,
    .event = qrcode_event,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(TkQrcode),
    .focusable = false,
    .editable = false,
};

TkObject* tk_qrcode_create(TkObject* parent, TkCoord size, TkColor dark, TkColor light) {
    TkObject* object = tk_object_create(&tk_qrcode_class, parent);
    TkQrcode* qrcode = as_qrcode(object);
    qrcode->dark = dark;
    qrcode->light = light;
    tk_object_set_size(object, size, size);
    return object;
}

bool tk_qrcode_update(TkObject* object, const void* data, size_t length) {
    TkQrcode* qrcode = as_qrcode(object);
    dexi_check(data || length == 0);
    size_t buffer_size = qrcodegen_BUFFER_LEN_MAX;
    // Only guards the copy into `scratch`; whether the data fits a symbol is decided by the
    // encoder.
    if(length > buffer_size) return false;
    auto* symbol = static_cast<uint8_t*>(malloc(buffer_size));
    auto* scratch = static_cast<uint8_t*>(malloc(buffer_size));
    // The encoder uses its input buffer as working space and overwrites it, so the caller's data
    // is copied first.
    if(length) memcpy(scratch, data, length);
    bool ok = qrcodegen_encodeBinary(scratch, length, symbol, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN,
                                     qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    free(scratch);
    if(!ok) {
        free(symbol);
        return false;
    }
    // The old symbol is replaced only after a successful encoding, so a failed update leaves the
    // previous code on display.
    free(qrcode->symbol);
    qrcode->symbol = symbol;
    tk_object_invalidate(object);
    return true;
}

int tk_qrcode_get_modules(const TkObject* object) {
    TkQrcode* qrcode = as_qrcode(object);
    return qrcode->symbol ? qrcodegen_getSize(qrcode->symbol) : 0;
}
