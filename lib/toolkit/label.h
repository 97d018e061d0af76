// Labels: text in the inherited font and colour, sized to the text unless given a size, with the
// long modes wrap, dots, scroll (back and forth), circular scroll and clip, and optional
// "#RRGGBB text#" recolour runs. The text is copied, or shown in place with the static setter.
#pragma once

#include "toolkit/object.h"

enum TkLabelLongMode : uint8_t {
    TkLabelLongWrap,
    TkLabelLongDots,
    TkLabelLongScroll,
    TkLabelLongScrollCircular,
    TkLabelLongClip,
};

extern const TkClass tk_label_class;

TkObject* tk_label_create(TkObject* parent);
void tk_label_set_text(TkObject* label, const char* text);
// The label shows `text` in place; the caller keeps it alive and unchanged (or sets it again).
void tk_label_set_text_static(TkObject* label, const char* text);
const char* tk_label_get_text(const TkObject* label);
void tk_label_set_long_mode(TkObject* label, TkLabelLongMode mode);
TkLabelLongMode tk_label_get_long_mode(const TkObject* label);
void tk_label_set_recolor(TkObject* label, bool enable);
// Width of the text on one line in the label's font and letter spacing.
TkCoord tk_label_get_text_width(const TkObject* label);
