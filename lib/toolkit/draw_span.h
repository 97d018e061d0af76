// Row spans of rounded areas, clipped to a drawing context (its clip area and rounded clip).
#pragma once

#include "toolkit/draw.h"

// Columns x1..x2 that a rounded area covers on row y; false when the row is outside it.
bool tk_draw_rounded_row(const TkArea* area, TkCoord radius, TkCoord y, TkCoord* x1, TkCoord* x2);
// The same span, clipped to the context; false when nothing is left.
bool tk_draw_span(const TkDrawContext* context, const TkArea* area, TkCoord radius, TkCoord y,
                  TkCoord* x1, TkCoord* x2);
