// The finish screen's label: a tick with "cycles/cycles", alternating with "Well done!".
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct SummaryLabel SummaryLabel;

SummaryLabel* summary_label_alloc(Widget* parent);
void summary_label_free(SummaryLabel* label);
Widget* summary_label_get_base(SummaryLabel* label);
// Shows the count and hides the words.
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles_count);
// Cross-fades to the part that is hidden.
void summary_label_switch_display(SummaryLabel* label);
// The text of the part shown (or coming in).
const char* summary_label_get_shown_text(const SummaryLabel* label);
