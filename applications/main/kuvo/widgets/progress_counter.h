// The interval counter ("1/3"): the done count rolls up from the one before it.
// GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"

typedef struct ProgressCounter ProgressCounter;

ProgressCounter* progress_counter_alloc(Widget* parent);
void progress_counter_free(ProgressCounter* counter);
Widget* progress_counter_get_base(ProgressCounter* counter);
void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total);
// "done/total" as it reads once the roll has ended.
void progress_counter_get_text(const ProgressCounter* counter, char* out, size_t size);
