// Lazy layout: any change marks the display; before a refresh (or a size query) layout runs top
// down over the whole tree (content sizes, flex, alignment, translation, scroll), invalidates what
// moved, and then fires the size-changed events. The trees of this device are small, so a full
// pass costs less than tracking which branch changed.
#include <algorithm>
#include <cstdlib>

#include "dexi/core/check.h"
#include "toolkit/display.h"
#include "toolkit/layout_i.h"
#include "toolkit/object.h"
#include "toolkit/toolkit_i.h"

namespace {

// Turns size, margin, padding, alignment and flex styles into absolute rectangles kept in the
// objects' coords. Measuring and placing are separate recursions: measure() and content_size()
// call each other to find sizes without touching coords, while place() and layout_children() call
// each other to write coords from the parent down. A parent needs its final coords before its
// children are placed, because their content area is derived from them. Objects that change size
// are gathered in a Pass, and their events go out once the root trees are done. The constant
// bounds the passes when handlers keep marking the display.
constexpr int kLayoutPassesMax = 4;

struct Edges {
    TkCoord left, right, top, bottom;
};

// The border is folded into the padding, so content starts inside the border: a padding of 4 with
// a border of 1 gives an edge of 5 on that side.
Edges padding_of(const TkObject* object) {
    TkCoord border = tk_object_get_style_number(object, TkStyleBorderWidth);
    return Edges{tk_object_get_style_number(object, TkStylePadLeft) + border,
                 tk_object_get_style_number(object, TkStylePadRight) + border,
                 tk_object_get_style_number(object, TkStylePadTop) + border,
                 tk_object_get_style_number(object, TkStylePadBottom) + border};
}

Edges margin_of(const TkObject* object) {
    return Edges{tk_object_get_style_number(object, TkStyleMarginLeft),
                 tk_object_get_style_number(object, TkStyleMarginRight),
                 tk_object_get_style_number(object, TkStyleMarginTop),
                 tk_object_get_style_number(object, TkStyleMarginBottom)};
}

// Children refused here take no room in flex lines or content sizes. They are still placed by
// layout_children(), by alignment, so their coords stay up to date.
bool takes_part_in_layout(const TkObject* child) {
    return !(child->flags & (TkFlagHidden | TkFlagIgnoreLayout | TkFlagFloating)) &&
           !child->delete_pending;
}

bool is_flex(const TkObject* object) {
    return tk_object_get_style_number(object, TkStyleLayout) == TkLayoutFlex;
}

bool flex_is_row(const TkObject* object) {
    return tk_object_get_style_number(object, TkStyleFlexFlow) == TkFlexFlowRow;
}

// Declared ahead because measure() and content_size() recurse into each other, one level of the
// tree per round trip.
TkPoint content_size(const TkObject* object, TkCoord inner_width);

// The object's outer size (margins excluded) in a parent whose content is avail_width wide.
TkPoint measure(const TkObject* object, TkCoord avail_width, TkCoord avail_height) {
    TkCoord width_style = tk_object_get_style_number(object, TkStyleWidth);
    TkCoord height_style = tk_object_get_style_number(object, TkStyleHeight);
    TkPoint size{tk_coord_resolve(width_style, avail_width),
                 tk_coord_resolve(height_style, avail_height)};
    // A content-sized side has no usable value yet and is filled in here. One content_size() call
    // serves both sides, as the height of wrapped text depends on the width.
    if(width_style == kTkSizeContent || height_style == kTkSizeContent) {
        Edges pad = padding_of(object);
        // The value -1 tells content_size() that the width is still open. A fixed width loses its
        // edges first: 100 wide with edges of 5 leaves 90 for the content.
        TkCoord inner_width = width_style == kTkSizeContent ? -1 : size.x - pad.left - pad.right;
        TkPoint content = content_size(object, inner_width);
        if(width_style == kTkSizeContent) size.x = content.x + pad.left + pad.right;
        if(height_style == kTkSizeContent) size.y = content.y + pad.top + pad.bottom;
    }
    // The maximum is applied after the edges are added, so it limits the outer size and not the
    // content.
    size.x = std::min(size.x, tk_coord_resolve(tk_object_get_style_number(object, TkStyleMaxWidth),
                                               avail_width));
    size.y = std::min(size.y, tk_coord_resolve(tk_object_get_style_number(object, TkStyleMaxHeight),
                                               avail_height));
    // Negative results become 0, so callers can add sizes up without a check.
    return TkPoint{std::max(size.x, 0), std::max(size.y, 0)};
}

TkPoint content_size(const TkObject* object, TkCoord inner_width) {
    // The -1 in y marks the question as unanswered. A class that has no content of its own leaves
    // it alone, and own then stays at 0 by 0.
    TkPoint self{inner_width, -1};
    TkPoint own{0, 0};
    // The event's answer: the text or picture size, given the width when it is fixed.
    tk_event_send(const_cast<TkObject*>(object), TkEventGetSelfSize, &self);
    if(self.y >= 0) own = self;
    TkPoint children{0, 0};
    bool flex = is_flex(object);
    bool row = flex && flex_is_row(object);
    // The gap runs along the main axis: the column gap in a row, the row gap in a column. Outside
    // flex it is 0.
    TkCoord gap = flex ? tk_object_get_style_number(object, row ? TkStylePadColumn : TkStylePadRow) : 0;
    uint32_t count = 0;
    for(uint32_t i = 0; i < object->child_count; i++) {
        const TkObject* child = object->children[i];
        if(!takes_part_in_layout(child)) continue;
        // A parent of fixed width gives percentages its width, so wrapped text in it is measured
        // at the width it will have; sizes along a content-sized side count as 0.
        TkPoint size = measure(child, std::max(inner_width, 0), 0);
        Edges margin = margin_of(child);
        TkCoord outer_width = size.x + margin.left + margin.right;
        TkCoord outer_height = size.y + margin.top + margin.bottom;
        // A row adds widths and takes the tallest child; a column does the reverse. The gap is
        // added from the second child on, so three children 20 wide with a gap of 5 need 20 + 25 +
        // 25 = 70.
        if(flex && row) {
            children.x += outer_width + (count ? gap : 0);
            children.y = std::max(children.y, outer_height);
        } else if(flex) {
            children.y += outer_height + (count ? gap : 0);
            children.x = std::max(children.x, outer_width);
        } else {
            // Without flex the children may overlap, so the farthest right and bottom edges count,
            // not a sum. Offsets enlarge the content only for children held at the top left; other
            // alignments depend on the parent size being computed here, so their offsets count as
            // 0.
            TkAlign align = TkAlign(tk_object_get_style_number(child, TkStyleAlign));
            TkCoord x = align <= TkAlignTopLeft ? tk_object_get_style_number(child, TkStyleX) : 0;
            TkCoord y = align <= TkAlignTopLeft ? tk_object_get_style_number(child, TkStyleY) : 0;
            children.x = std::max(children.x, x + size.x);
            children.y = std::max(children.y, y + size.y);
        }
        count++;
    }
    // Own content and children share the same space, so the larger of the two wins on each axis.
    return TkPoint{std::max(own.x, children.x), std::max(own.y, children.y)};
}

// Gives the rectangle before translation and scroll, which place() applies. The align base is read
// at its coords of this moment.
TkArea aligned_area(const TkObject* child, const TkArea& inner, const TkArea& outer, TkPoint size) {
    TkAlign align = TkAlign(tk_object_get_style_number(child, TkStyleAlign));
    // Aligning to another object uses its whole area; inside the parent, the content area.
    const TkArea& ref = child->align_base ? child->align_base->coords : inner;
    // Without a base, the outside alignments start from the parent's whole box, so the child
    // touches its outer edge and not the padding.
    const TkArea& out_ref = child->align_base ? child->align_base->coords : outer;
    TkCoord ref_width = tk_area_width(ref);
    TkCoord ref_height = tk_area_height(ref);
    TkCoord x = ref.x1;
    TkCoord y = ref.y1;
    switch(align) {
    case TkAlignDefault:
    case TkAlignTopLeft: break;
    // Centring splits the spare room: a child of 30 in 100 starts at 35. A child of 120 starts at
    // -10 and sticks out equally on both sides.
    case TkAlignTopMid: x += (ref_width - size.x) / 2; break;
    case TkAlignTopRight: x += ref_width - size.x; break;
    case TkAlignBottomLeft: y += ref_height - size.y; break;
    case TkAlignBottomMid: x += (ref_width - size.x) / 2; y += ref_height - size.y; break;
    case TkAlignBottomRight: x += ref_width - size.x; y += ref_height - size.y; break;
    case TkAlignLeftMid: y += (ref_height - size.y) / 2; break;
    case TkAlignRightMid: x += ref_width - size.x; y += (ref_height - size.y) / 2; break;
    case TkAlignCenter: x += (ref_width - size.x) / 2; y += (ref_height - size.y) / 2; break;
    default: {
        // Outside the reference, touching its side.
        TkCoord out_width = tk_area_width(out_ref);
        TkCoord out_height = tk_area_height(out_ref);
        x = out_ref.x1;
        y = out_ref.y1;
        switch(align) {
        case TkAlignOutTopLeft: y -= size.y; break;
        case TkAlignOutTopMid: y -= size.y; x += (out_width - size.x) / 2; break;
        case TkAlignOutTopRight: y -= size.y; x += out_width - size.x; break;
        case TkAlignOutBottomLeft: y += out_height; break;
        case TkAlignOutBottomMid: y += out_height; x += (out_width - size.x) / 2; break;
        case TkAlignOutBottomRight: y += out_height; x += out_width - size.x; break;
        case TkAlignOutLeftTop: x -= size.x; break;
        case TkAlignOutLeftMid: x -= size.x; y += (out_height - size.y) / 2; break;
        case TkAlignOutLeftBottom: x -= size.x; y += out_height - size.y; break;
        case TkAlignOutRightTop: x += out_width; break;
        case TkAlignOutRightMid: x += out_width; y += (out_height - size.y) / 2; break;
        case TkAlignOutRightBottom: x += out_width; y += out_height - size.y; break;
        default: break;
        }
    }
    }
    // Offsets come after the alignment and keep their direction, so a right-aligned child needs a
    // negative x to move inwards.
    x += tk_object_get_style_number(child, TkStyleX);
    y += tk_object_get_style_number(child, TkStyleY);
    // Areas include their last pixel, hence the -1: a width of 10 at x 5 ends at 14, and a width
    // of 0 ends one before its start.
    return TkArea{x, y, x + size.x - 1, y + size.y - 1};
}

// The list belongs to one pass; tk_display_update_layout() starts it zeroed and frees the array
// after sending the events.
struct Pass {
    TkObject** resized;
    uint32_t resized_count;
    uint32_t resized_capacity;
};

void note_resized(Pass* pass, TkObject* object) {
    if(pass->resized_count == pass->resized_capacity) {
        // Capacity goes 8, 16, 32 and so on. The first growth copies nothing and frees a null
        // pointer, which is harmless.
        uint32_t capacity = pass->resized_capacity ? pass->resized_capacity * 2 : 8;
        auto** resized = static_cast<TkObject**>(calloc(capacity, sizeof(TkObject*)));
        std::copy(pass->resized, pass->resized + pass->resized_count, resized);
        free(pass->resized);
        pass->resized = resized;
        pass->resized_capacity = capacity;
    }
    pass->resized[pass->resized_count++] = object;
}

void layout_children(Pass* pass, TkObject* parent);

// Moves the rectangle by translation and scroll, stores it, then lays out the subtree. The object
// must already be linked to its parent, whose scroll position is used.
void place(Pass* pass, TkObject* child, TkArea area) {
    TkCoord translate_x = tk_object_get_style_number(child, TkStyleTranslateX);
    TkCoord translate_y = tk_object_get_style_number(child, TkStyleTranslateY);
    area.x1 += translate_x;
    area.x2 += translate_x;
    area.y1 += translate_y;
    area.y2 += translate_y;
    // Floating children skip the scroll offset and so stay put while their siblings scroll.
    if(!(child->flags & TkFlagFloating) && child->parent) {
        area.x1 -= child->parent->scroll_x;
        area.x2 -= child->parent->scroll_x;
        area.y1 -= child->parent->scroll_y;
        area.y2 -= child->parent->scroll_y;
    }
    TkArea old = child->coords;
    if(old.x1 != area.x1 || old.y1 != area.y1 || old.x2 != area.x2 || old.y2 != area.y2) {
        bool resized = tk_area_width(old) != tk_area_width(area) ||
                       tk_area_height(old) != tk_area_height(area);
        // Invalidated twice on purpose: before the change to redraw the place it leaves, after it
        // to draw the new one. Swapping these lines would leave old pixels behind.
        tk_object_invalidate(child);
        child->coords = area;
        tk_object_invalidate(child);
        // A move alone is not recorded, so TkEventSizeChanged is sent only when the width or
        // height differs.
        if(resized) note_resized(pass, child);
    }
    // Runs even when this object did not change, as something deeper in the tree may have.
    layout_children(pass, child);
}

// Works in two passes over the children: the first finds the free space, the second hands it out
// and places them. Main is x in a row and y in a column; cross is the other axis.
void flex_place_children(Pass* pass, TkObject* parent, const TkArea& inner) {
    auto flow = TkFlexFlow(tk_object_get_style_number(parent, TkStyleFlexFlow));
    bool row = flow == TkFlexFlowRow;
    TkCoord gap = tk_object_get_style_number(parent, row ? TkStylePadColumn : TkStylePadRow);
    auto main_place = TkFlexAlign(tk_object_get_style_number(parent, TkStyleFlexMainPlace));
    auto cross_place = TkFlexAlign(tk_object_get_style_number(parent, TkStyleFlexCrossPlace));
    TkCoord avail_main = row ? tk_area_width(inner) : tk_area_height(inner);
    TkCoord avail_cross = row ? tk_area_height(inner) : tk_area_width(inner);

    // First pass: sizes, total and grow factors.
    TkCoord used = 0;
    int32_t grow_total = 0;
    uint32_t count = 0;
    for(uint32_t i = 0; i < parent->child_count; i++) {
        TkObject* child = parent->children[i];
        if(!takes_part_in_layout(child)) continue;
        int32_t grow = tk_object_get_style_number(child, TkStyleFlexGrow);
        Edges margin = margin_of(child);
        used += row ? margin.left + margin.right : margin.top + margin.bottom;
        // A growing child adds only its margins to the used space, since its main size comes
        // entirely from the free space.
        if(grow > 0) {
            grow_total += grow;
        } else {
            TkPoint size = measure(child, tk_area_width(inner), tk_area_height(inner));
            used += row ? size.x : size.y;
        }
        count++;
    }
    // Leaving here also protects the arithmetic below, where count - 1 would wrap and count is a
    // divisor.
    if(count == 0) return;
    used += gap * TkCoord(count - 1);
    // Clamped so that overfull lines never give negative shares or spacing. End and centre use the
    // raw difference instead: 120 used of 100 starts at -20 or -10.
    TkCoord free_space = std::max(avail_main - used, 0);
    TkCoord start = 0;
    TkCoord between = gap;
    // Growing children take up the free space, so the main placement matters only when there are
    // none.
    if(grow_total == 0) {
        switch(main_place) {
        case TkFlexAlignEnd: start = avail_main - used; break;
        case TkFlexAlignCenter: start = (avail_main - used) / 2; break;
        case TkFlexAlignSpaceEvenly:
            // Equal room before, between and after: three children of 20 in 100 without a gap
            // leave 40, so start is 10 and they sit at 10, 40 and 70.
            start = free_space / TkCoord(count + 1);
            between = gap + start;
            break;
        case TkFlexAlignSpaceAround:
            // The room at the ends is half of that between: two children of 20 in 100 leave 60,
            // giving 30 between them and 15 at each end.
            between = gap + free_space / TkCoord(count);
            start = free_space / TkCoord(count) / 2;
            break;
        case TkFlexAlignSpaceBetween:
            // A single child has no neighbour to be spaced from and stays at the start, which also
            // avoids dividing by zero.
            between = gap + (count > 1 ? free_space / TkCoord(count - 1) : 0);
            break;
        default: break;
        }
    }

    TkCoord position = start;
    TkCoord grow_left = free_space;
    for(uint32_t n = 0; n < parent->child_count; n++) {
        // The reversed column walks the children from last to first but still fills from the top,
        // so the last child ends up highest.
        uint32_t i = flow == TkFlexFlowColumnReverse ? parent->child_count - 1 - n : n;
        TkObject* child = parent->children[i];
        if(!takes_part_in_layout(child)) continue;
        Edges margin = margin_of(child);
        TkPoint size = measure(child, tk_area_width(inner), tk_area_height(inner));
        int32_t grow = tk_object_get_style_number(child, TkStyleFlexGrow);
        if(grow > 0) {
            // Each share is taken from what remains, so rounding never loses a pixel: 100 over
            // three children with factor 1 gives 33, then 67 / 2 = 33, then the remaining 34.
            TkCoord share = free_space * grow / grow_total;
            grow_total -= grow;
            share = grow_total == 0 ? grow_left : share;
            grow_left -= share;
            free_space -= share;
            (row ? size.x : size.y) = share;
        }
        TkCoord main_size = row ? size.x : size.y;
        TkCoord cross_size = row ? size.y : size.x;
        TkCoord main_before = row ? margin.left : margin.top;
        TkCoord main_after = row ? margin.right : margin.bottom;
        TkCoord cross_before = row ? margin.top : margin.left;
        TkCoord cross_outer = cross_size + cross_before + (row ? margin.bottom : margin.right);
        TkCoord cross = cross_before;
        // The margins stay part of the box being aligned: a child of 20 with margins of 5 in 50
        // goes to 25 at the end, 15 in the centre and 5 at the start.
        if(cross_place == TkFlexAlignEnd) cross = avail_cross - cross_outer + cross_before;
        if(cross_place == TkFlexAlignCenter) cross = (avail_cross - cross_outer) / 2 + cross_before;
        TkCoord main = position + main_before;
        TkArea area{};
        if(row) {
            area = TkArea{inner.x1 + main, inner.y1 + cross, inner.x1 + main + main_size - 1,
                          inner.y1 + cross + cross_size - 1};
        } else {
            area = TkArea{inner.x1 + cross, inner.y1 + main, inner.x1 + cross + cross_size - 1,
                          inner.y1 + main + main_size - 1};
        }
        position += main_before + main_size + main_after + between;
        place(pass, child, area);
    }
}

// Finds how far the children reach from the content origin. Adding the scroll back makes the
// result independent of the scroll position: x2 149, scroll 20 and origin 10 give 160. Children
// reaching left of or above the origin add nothing.
void measure_content_extent(TkObject* parent, const TkArea& inner) {
    TkCoord right = 0;
    TkCoord bottom = 0;
    for(uint32_t i = 0; i < parent->child_count; i++) {
        const TkObject* child = parent->children[i];
        if(child->flags & (TkFlagHidden | TkFlagFloating)) continue;
        right = std::max(right, child->coords.x2 + parent->scroll_x - inner.x1 + 1);
        bottom = std::max(bottom, child->coords.y2 + parent->scroll_y - inner.y1 + 1);
    }
    parent->content_width = right;
    parent->content_height = bottom;
}

void layout_children(Pass* pass, TkObject* parent) {
    if(parent->child_count == 0) return;
    TkArea inner = tk_object_get_content_area(parent);
    if(is_flex(parent)) flex_place_children(pass, parent, inner);
    for(uint32_t i = 0; i < parent->child_count; i++) {
        TkObject* child = parent->children[i];
        // The flex children were placed above; only those outside the flow, such as floating ones,
        // go on to be aligned.
        if(takes_part_in_layout(child) && is_flex(parent)) continue;
        TkPoint size = measure(child, tk_area_width(inner), tk_area_height(inner));
        place(pass, child, aligned_area(child, inner, parent->coords, size));
    }
    // Must come last, as it reads the coords the children have just been given.
    measure_content_extent(parent, inner);
}

// A root's own coords are taken as given; only what lies below it is placed. A display may lack
// some of the roots, hence the null check.
void layout_root(Pass* pass, TkObject* root) {
    if(!root) return;
    layout_children(pass, root);
}

}  // namespace

// Reads the coords as they stand and runs no layout, so it can be used during a pass.
TkArea tk_object_get_content_area(const TkObject* object) {
    Edges pad = padding_of(object);
    return TkArea{object->coords.x1 + pad.left, object->coords.y1 + pad.top,
                  object->coords.x2 - pad.right, object->coords.y2 - pad.bottom};
}

// The flag covers the whole display, so it does not matter which of its objects is passed. An
// object without a display is ignored.
void tk_object_mark_layout(TkObject* object) {
    dexi_check(object);
    if(object->display) object->display->layout_dirty = true;
}

void tk_display_update_layout(TkDisplay* display) {
    dexi_check(display);
    for(int passes = 0; display->layout_dirty && passes < kLayoutPassesMax; passes++) {
        // Cleared before the work, so a change made by a handler below sets it again and brings
        // another pass. If the limit is reached with the flag set, the next query or refresh
        // carries on.
        display->layout_dirty = false;
        Pass pass{};
        TkObject* roots[] = {display->bottom_layer, display->screen, display->top_layer,
                             display->system_layer};
        for(TkObject* root : roots) layout_root(&pass, root);
        // Handlers may change styles again; the loop runs another pass for that.
        for(uint32_t i = 0; i < pass.resized_count; i++) {
            tk_event_send(pass.resized[i], TkEventSizeChanged, nullptr);
        }
        free(pass.resized);
    }
}

// Brings the layout up to date first, so a style changed just before is already counted. This can
// send events, which is why the object is not const. Without a display the last stored coords are
// used.
TkCoord tk_object_get_width(TkObject* object) {
    dexi_check(object);
    if(object->display) tk_display_update_layout(object->display);
    return tk_area_width(object->coords);
}

TkCoord tk_object_get_height(TkObject* object) {
    dexi_check(object);
    if(object->display) tk_display_update_layout(object->display);
    return tk_area_height(object->coords);
}

TkArea tk_object_get_coords(TkObject* object) {
    dexi_check(object);
    if(object->display) tk_display_update_layout(object->display);
    return object->coords;
}

// The result leaves out padding and border, which the caller adds as measure() does.
TkPoint tk_layout_measure_content(const TkObject* object, TkCoord inner_width) {
    return content_size(object, inner_width);
}
