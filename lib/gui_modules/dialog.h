// The two-answer dialog: a main text, an optional one-line sub-text and two options, each the
// cursor "▶" and a label that scrolls when too long. Up and Down move between the options (no
// wrap), Ok or Start call the one callback with the focused option's index (0 or 1). On the back
// display the texts sit above the options; on the front, beside them.
//
// GUI lock held for every call; the callback runs in the GUI thread.
#pragma once

#include <cstdint>

#include "gui/widget.h"
#include "toolbox/color.h"

typedef struct Dialog Dialog;
typedef void (*DialogCallback)(uint8_t option_index, void* context);

extern const TkClass dialog_lvgl_class;
extern const TkClass dialog_text_lvgl_class;
extern const TkClass dialog_text_sub_lvgl_class;
extern const TkClass dialog_option_lvgl_class;
extern const TkClass dialog_cursor_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);
// Texts are copied.
void dialog_set_text(Dialog* dialog, const char* text);
// Null hides the sub-text.
void dialog_set_text_sub(Dialog* dialog, const char* text);
void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1);
// The text colour of each option's label and cursor while it has the focus.
void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1);
// 0 or 1.
void dialog_select_option(Dialog* dialog, uint8_t index);
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);

#ifdef __cplusplus
}
#endif
