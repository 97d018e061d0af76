// The submenu: a plain text list of the settings applications. Each row is the cursor "▹" and a
// wrapping label; Up and Down move the focus (no wrap), Ok or Start call the focused row's callback
// with the row's index.
//
// GUI lock held for every call; callbacks run in the GUI thread.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct Submenu Submenu;
typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

extern const TkClass submenu_lvgl_class;
extern const TkClass submenu_item_lvgl_class;
extern const TkClass submenu_cursor_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
// The label is copied; the callback may be null.
void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context);
// Focuses the row added with `index` (not its position); nothing when no row carries it.
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);

#ifdef __cplusplus
}
#endif
