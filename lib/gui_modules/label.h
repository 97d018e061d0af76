// The label module: free text in the theme's look. The module keeps the one copy of its text and
// the toolkit label shows it in place.
//
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/gui.h"
#include "gui/widget.h"
#include "toolbox/color.h"

struct Label;

enum TextAlign : uint8_t {
    TextAlignAuto = 0,
    TextAlignLeft = 1,
    TextAlignCenter = 2,
    TextAlignRight = 3,
};

// The theme's small, normal and large font.
enum LabelFontSize : uint8_t {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
};

enum LabelLongContentMode : uint8_t {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
};

extern const TkClass label_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The colour's alpha byte is the text's opacity.
void label_set_text_color(Label* label, Color color);
// "#RRGGBB text#" runs colour parts of the text.
void label_set_inline_text_color_formatting(Label* label, bool enable);
void label_set_text_font_size(Label* label, LabelFontSize size);
void label_set_font(Label* label, GuiFont font);
void label_set_line_spacing(Label* label, int32_t spacing);
void label_set_text_align(Label* label, TextAlign align);
// `duration` is the time of one scroll in the scrolling modes, in milliseconds.
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration);
// How long one scroll of the text takes at `rate_ppm` pixels per minute (the text's width plus
// three spaces); 0 is a failed check.
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate_ppm);

#ifdef __cplusplus
}
#endif
