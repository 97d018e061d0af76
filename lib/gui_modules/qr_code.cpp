// The QR code card: the card is the widget, styled `qr_code_card`; the code inside is the
// toolkit's QR object (tk_qrcode_class), black on white.
#include "gui_modules/qr_code.h"

#include <initializer_list>

#include "dexi/core/check.h"
#include "gui_modules/module_class.h"
#include "gui_modules/module_theme.h"
#include "toolkit/qrcode.h"

// Wraps a toolkit QR object in a card and forwards the size and the data to it. qr_code_alloc
// registers the card's theme rule first, then creates the card, whose constructor adds the code at
// its default size. The theme styles the card alone; the code's colours are fixed when it is
// created.
struct QRCode {
    Widget base;
    TkObject* qr_code;
};

namespace {

constexpr int32_t kDefaultSize = 64;

struct QRCodeTheme {
    TkStyle card;
    GuiThemeRule rules[1];
};

void build_theme(GuiTheme* theme, QRCodeTheme* styles) {
    // On other displays no rule is added, so the card gets no background or padding from here,
    // while the code keeps its own black and white.
    if(gui_theme_get_display_id(theme) != GuiDisplayIdBack) return;
    tk_style_set_number(&styles->card, TkStyleRadius, 4);
    // Four pixels on each side: a code of 64 takes 4 + 64 + 4 = 72 pixels across with its padding.
    for(TkStyleProperty pad : {TkStylePadLeft, TkStylePadRight, TkStylePadTop, TkStylePadBottom}) {
        tk_style_set_number(&styles->card, pad, 4);
    }
    tk_style_set_color(&styles->card, TkStyleBackgroundColor, kTkColorWhite);
    tk_style_set_number(&styles->card, TkStyleBackgroundOpacity, kTkOpacityCover);
    styles->rules[0] = {&qr_code_card_lvgl_class, &styles->card, kTkPartMain};
    gui_theme_add_rules(theme, styles->rules, 1);
}

QRCode* as_qr(QRCode* qr_code) {
    dexi_check(qr_code && tk_object_is_a(&qr_code->base.object, &qr_code_card_lvgl_class));
    return qr_code;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* qr = reinterpret_cast<QRCode*>(object);
    qr->qr_code = tk_qrcode_create(object, kDefaultSize, kTkColorBlack, kTkColorWhite);
}

}  // namespace

MODULE_CLASS(qr_code_card_lvgl_class, "qr_code_card", QRCode, constructor, nullptr);

QRCode* qr_code_alloc(Widget* parent) {
    dexi_check(parent);
    module_theme_styles(parent, build_theme);
    return reinterpret_cast<QRCode*>(tk_object_create(&qr_code_card_lvgl_class, widget_get_object(parent)));
}

void qr_code_free(QRCode* qr_code) {
    tk_object_delete(&as_qr(qr_code)->base.object);
}

Widget* qr_code_get_base(QRCode* qr_code) {
    return &as_qr(qr_code)->base;
}

void qr_code_set_size(QRCode* qr_code, int32_t size) {
    dexi_check(size > 0);
    tk_object_set_size(as_qr(qr_code)->qr_code, size, size);
}

bool qr_code_set_data(QRCode* qr_code, const void* data, size_t length) {
    // Null is accepted only together with length 0; null with a longer length would have the
    // encoder read from nowhere.
    dexi_check(data || length == 0);
    return tk_qrcode_update(as_qr(qr_code)->qr_code, data, length);
}
