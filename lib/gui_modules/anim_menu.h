// The animated menu: a menu drawn entirely by one ".anim" file, with a section "item-N" per option
// (looping while it is chosen) and a section "transition-A-to-B" per move. Up goes to the next
// option and Down to the previous (consumed even at the ends), Ok or Start call the callback with
// the current option. A move whose transition the file lacks leaves the picture as it was.
//
// GUI lock held for every call; the callback runs in the GUI thread.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct AnimMenu AnimMenu;
typedef void (*AnimMenuCallback)(uint32_t index, void* context);

extern const TkClass anim_menu_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

AnimMenu* anim_menu_alloc(Widget* parent);
void anim_menu_free(AnimMenu* menu);
// The base of its animation player.
Widget* anim_menu_get_base(AnimMenu* menu);
// Loads the file for `options` options (at least 1) and loops the current option's section; false
// when the file cannot be loaded. The current option is kept (held below `options`).
bool anim_menu_set_source(AnimMenu* menu, const char* file_path, uint32_t options);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);

#ifdef __cplusplus
}
#endif
