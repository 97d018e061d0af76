// How the base object draws itself from its styles: background, gradient, border, radius; and its
// scroll bar over the children.
#pragma once

#include "toolkit/draw.h"
#include "toolkit/object.h"

void tk_draw_object_main(TkObject* object, const TkDrawContext* context);
void tk_draw_object_scrollbar(TkObject* object, const TkDrawContext* context);
// The rectangle descriptor of a part, read from the object's styles.
TkRectDescriptor tk_object_rect_descriptor(const TkObject* object, TkSelector part);
