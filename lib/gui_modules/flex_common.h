// What the two flex containers share: the flow and the gap along it.
#pragma once

#include "toolkit/object.h"

bool flex_common_is_flex(const TkObject* object);
bool flex_common_is_column(const TkObject* object);
void flex_common_set_flow(TkObject* object, bool column);
// The row gap in a column, the column gap in a row; only on a flex layout (failed check).
void flex_common_set_spacing(TkObject* object, int32_t spacing);
