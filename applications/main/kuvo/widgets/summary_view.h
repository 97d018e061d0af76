// The run's summary on the front display: one red segment per cycle (at most 10) lighting up in
// turn; reports when the last one has lit. GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct SummaryView SummaryView;
typedef void (*SummaryViewCallback)(void* context);

SummaryView* summary_view_alloc(Widget* parent);
void summary_view_free(SummaryView* view);
Widget* summary_view_get_base(SummaryView* view);
void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles_count);
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCallback callback, void* context);
uint32_t summary_view_get_segment_count(const SummaryView* view);
