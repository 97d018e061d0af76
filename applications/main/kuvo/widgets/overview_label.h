// The overview of an interval run: "WORK" and "REST" over their lengths, each lighting up once.
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct OverviewLabel OverviewLabel;

OverviewLabel* overview_label_alloc(Widget* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_min, uint32_t rest_min);
const char* overview_label_get_work_text(const OverviewLabel* label);
const char* overview_label_get_rest_text(const OverviewLabel* label);
