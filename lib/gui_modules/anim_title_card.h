// The animated title card of the front display: an animated icon and a title, with a wave
// animation behind them that makes them bob as it passes. GUI lock held for every call.
#pragma once

#include "gui/widget.h"

struct AnimTitleCard;

extern const TkClass anim_title_card_lvgl_class;
extern const TkClass anim_title_card_label_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);
// Loads the icon animation, paused.
void anim_title_card_set_icon(AnimTitleCard* card, const char* file_path);
void anim_title_card_set_title(AnimTitleCard* card, const char* title);
// Plays that section of the icon once (logs and starts anyway when the icon has no such section).
void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section);
// Shows the wave and plays it once; it hides and pauses itself at its end.
void anim_title_card_run_background_anim(AnimTitleCard* card);

#ifdef __cplusplus
}
#endif
