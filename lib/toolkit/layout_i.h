// Layout helpers shared inside the toolkit.
#pragma once

#include "toolkit/object.h"

// The size of an object's content (its own text or picture, or its children), given its inner
// width when that is fixed (-1 otherwise).
TkPoint tk_layout_measure_content(const TkObject* object, TkCoord inner_width);
