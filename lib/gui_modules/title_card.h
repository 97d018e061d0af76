// Title cards: an icon and a title side by side, centred (settings menu, applications menu).
// `TitleCard` shows a still image; `AnimTitleCard` (anim_title_card.h) an animated one.
// GUI lock held for every call.
#pragma once

#include "gui/widget.h"

struct TitleCard;

extern const TkClass title_card_lvgl_class;
extern const TkClass title_card_label_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
Widget* title_card_get_base(TitleCard* card);
void title_card_set_icon(TitleCard* card, const char* file_path);
void title_card_set_title(TitleCard* card, const char* title);

#ifdef __cplusplus
}
#endif
