// The mirror card of the back display: a header (indicator pictures around a text), the live
// copy of the front display, and a footer of two texts, on a white rounded card.
// GUI lock held for every call.
#pragma once

#include "gui/widget.h"

struct MirrorCard;

extern const TkClass mirror_card_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

MirrorCard* mirror_card_alloc(Widget* parent);
void mirror_card_free(MirrorCard* card);
Widget* mirror_card_get_base(MirrorCard* card);
// Hidden parts keep their space in the layout.
void mirror_card_set_show_header(MirrorCard* card, bool show);
void mirror_card_set_header_text(MirrorCard* card, const char* text);
void mirror_card_set_show_footer(MirrorCard* card, bool show);
void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text);
void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text);

#ifdef __cplusplus
}
#endif
