// The title cards' theme: the `title_card` style (gap and font) for both card classes and the
// `title_card_label` style (the title moved down 2 on the back display).
#pragma once

#include "gui/widget.h"
#include "toolkit/object.h"

// Makes sure the title card rules are on the display of `parent`.
void title_card_theme_apply(Widget* parent);
// A centred flex row, as both cards are.
void title_card_make_row(TkObject* card);
// The white title label of a card.
TkObject* title_card_label_create(TkObject* card);
