// The menu with icons: each row is an icon (a picture, or an animation that plays while the row
// has the focus), a label that fills the row, and an optional sub-label with the arrow ">". Up and
// Down move the focus (no wrap), Ok or Start call the focused row's callback with the row's index.
// On the back display the focused row is drawn inverted and alone shows its sub-label and arrow;
// on the front the focused row sits in the middle and alone shows its icon, sub-label and arrow.
//
// GUI lock held for every call; callbacks run in the GUI thread.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct Menu Menu;
typedef void (*MenuItemCallback)(uint32_t index, void* context);

extern const TkClass menu_lvgl_class;
extern const TkClass menu_item_lvgl_class;
extern const TkClass menu_icon_lvgl_class;
extern const TkClass menu_icon_animated_lvgl_class;
extern const TkClass menu_sublabel_lvgl_class;
extern const TkClass menu_arrow_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
// `icon_source` is an image file, or an animation when it ends with ".anim". The label and the
// sub-label are copied; a null sub-label shows no arrow, an empty one the arrow alone. The callback
// may be null.
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);
// The position of the focused row (the row count when none has the focus).
uint32_t menu_get_selected_item_index(Menu* menu);
// Focuses the row at that position (at or past the row count stops the system).
void menu_set_selected_item_index(Menu* menu, uint32_t index);

#ifdef __cplusplus
}
#endif
