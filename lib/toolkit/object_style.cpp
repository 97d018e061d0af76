// Style entries of objects and the property lookup (local values, added styles newest first, theme
// styles; best state match; inherited text properties; defaults).
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/display.h"
#include "toolkit/object.h"
#include "toolkit/toolkit_i.h"

namespace {

// Keeps each object's style entries in one heap array whose order carries meaning: local entries
// form a prefix and added styles follow. The value setters, geometry included, end in
// tk_object_set_style, which writes into the object's local style for the selector and then
// reports the change. Reads go through tk_object_get_style, which scans the object's own array,
// then its ancestors for inherited properties, then the defaults. Inserting an entry replaces the
// array, so a pointer into object->styles must not be held across an insertion.
void insert_entry(TkObject* object, uint8_t index, TkStyleEntry entry) {
    auto* styles = static_cast<TkStyleEntry*>(calloc(object->style_count + 1u, sizeof(TkStyleEntry)));
    if(object->style_count) {
        memcpy(styles, object->styles, index * sizeof(TkStyleEntry));
        // Inserting at 1 into three entries leaves entry 0 in place and puts the old entries 1 and
        // 2 at 2 and 3, which opens the gap for the new one.
        memcpy(styles + index + 1, object->styles + index,
               (object->style_count - index) * sizeof(TkStyleEntry));
    }
    styles[index] = entry;
    free(object->styles);
    object->styles = styles;
    object->style_count++;
}

// Stops at the first entry that is not local, so the result is also the index where the added
// styles begin.
uint8_t local_count(const TkObject* object) {
    uint8_t count = 0;
    while(count < object->style_count && object->styles[count].is_local) count++;
    return count;
}

// One local style exists per selector and is reused by later sets. A new one goes in at index 0,
// which keeps the local entries together at the front; the zeroed allocation is already a valid
// empty style.
TkStyle* local_style(TkObject* object, TkSelector selector) {
    for(uint8_t i = 0; i < object->style_count && object->styles[i].is_local; i++) {
        if(object->styles[i].selector == selector) return object->styles[i].style;
    }
    auto* style = static_cast<TkStyle*>(calloc(1, sizeof(TkStyle)));
    insert_entry(object, 0, TkStyleEntry{style, selector, true});
    return style;
}

// An attached or detached style may hold any property, so layout is marked without asking which
// ones it sets.
void report_all(TkObject* object) {
    tk_object_mark_layout(object);
    tk_object_invalidate(object);
    tk_event_send(object, TkEventStyleChanged, nullptr);
}

// The state decides before the position does. On a focused object (state 0x02) an added style for
// the focused state beats a local value for the default state; position only settles entries with
// equal states. `value` is left alone when nothing matches.
bool lookup_own(const TkObject* object, TkStyleProperty property, TkSelector part,
                TkStyleValue* value) {
    int32_t best_state = -1;
    for(uint8_t i = 0; i < object->style_count; i++) {
        const TkStyleEntry& entry = object->styles[i];
        if(!tk_style_has(entry.style, property) || (entry.selector & kTkPartMask) != part) continue;
        auto state = TkState(entry.selector & ~kTkPartMask);
        // An entry applies only if all its state bits are set on the object. The numerically
        // larger state wins: with the object at 0x0A, an entry for 0x08 beats one for 0x02, and
        // one for 0x0A beats both. Using <= keeps the earlier entry on a tie, and starting from -1
        // lets the default state 0 match.
        if((state & object->state) != state || int32_t(state) <= best_state) continue;
        TkStyleValue found{};
        if(tk_style_get(entry.style, property, &found)) {
            *value = found;
            best_state = state;
        }
    }
    return best_state >= 0;
}

TkStyleValue default_value(const TkObject* object, TkStyleProperty property) {
    TkStyleValue value{};
    switch(property) {
    case TkStyleOpacity:
    case TkStyleTextOpacity:
    case TkStyleImageOpacity:
    case TkStyleBorderOpacity:
    case TkStyleBackgroundGradientStartOpacity:
    case TkStyleBackgroundGradientEndOpacity:
        value.number = kTkOpacityCover;
        break;
    case TkStyleWidth:
    case TkStyleHeight:
        // The first non-zero size from the most derived class towards the base is taken; 0 means
        // the class leaves it to its base.
        for(const TkClass* klass = object->klass; klass; klass = klass->base) {
            TkCoord size = property == TkStyleWidth ? klass->width_default : klass->height_default;
            if(size) {
                value.number = size;
                break;
            }
        }
        break;
    case TkStyleMaxWidth:
    case TkStyleMaxHeight:
        value.number = 0x7FFF;
        break;
    case TkStyleTextFont:
        value.pointer = object->display ? tk_display_get_font(object->display) : nullptr;
        break;
    case TkStyleAnimationTime:
        value.number = 3000;
        break;
    default:
        break;
    }
    return value;
}

}  // namespace

void tk_object_add_style(TkObject* object, TkStyle* style, TkSelector selector) {
    // With local entries L1 and L2 and an added style A, adding B gives L1, L2, B, A.
    dexi_check(object && style);
    // Newest first after the local values, so a later style wins over an earlier one.
    insert_entry(object, local_count(object), TkStyleEntry{style, selector, false});
    report_all(object);
}

// Removes the first entry that matches both the style and the selector; without a match nothing is
// reported. The style itself is not freed, and the array keeps its allocation until the next
// insertion replaces it.
void tk_object_remove_style(TkObject* object, TkStyle* style, TkSelector selector) {
    dexi_check(object && style);
    for(uint8_t i = 0; i < object->style_count; i++) {
        if(object->styles[i].style != style || object->styles[i].selector != selector) continue;
        memmove(object->styles + i, object->styles + i + 1,
                (object->style_count - i - 1) * sizeof(TkStyleEntry));
        object->style_count--;
        report_all(object);
        return;
    }
}

// The value is stored before the report, so handlers of the style event already read the new one.
// The report is made even when the value equals the old one.
void tk_object_set_style(TkObject* object, TkStyleProperty property, TkStyleValue value,
                         TkSelector selector) {
    dexi_check(object);
    tk_style_set(local_style(object, selector), property, value);
    tk_object_report_style_change(object, property);
}

void tk_object_set_style_number(TkObject* object, TkStyleProperty property, int32_t number,
                                TkSelector selector) {
    TkStyleValue value{};
    value.number = number;
    tk_object_set_style(object, property, value, selector);
}

void tk_object_set_style_color(TkObject* object, TkStyleProperty property, TkColor color,
                               TkSelector selector) {
    TkStyleValue value{};
    value.color = color;
    tk_object_set_style(object, property, value, selector);
}

void tk_object_set_style_font(TkObject* object, const TkFont* font, TkSelector selector) {
    TkStyleValue value{};
    value.pointer = font;
    tk_object_set_style(object, TkStyleTextFont, value, selector);
}

TkStyleValue tk_object_get_style(const TkObject* object, TkStyleProperty property,
                                 TkSelector part) {
    TkStyleValue value{};
    if(lookup_own(object, property, part, &value)) return value;
    // Properties outside the inherited range go straight to their default, whatever the parent has
    // set.
    if(tk_style_property_is_inherited(property)) {
        for(const TkObject* ancestor = object->parent; ancestor; ancestor = ancestor->parent) {
            // Ancestors are asked for their main part whichever part was requested, and each is
            // matched against its own state, not the state of the object being read.
            if(lookup_own(ancestor, property, kTkPartMain, &value)) return value;
        }
    }
    return default_value(object, property);
}

int32_t tk_object_get_style_number(const TkObject* object, TkStyleProperty property,
                                   TkSelector part) {
    return tk_object_get_style(object, property, part).number;
}

TkColor tk_object_get_style_color(const TkObject* object, TkStyleProperty property,
                                  TkSelector part) {
    return tk_object_get_style(object, property, part).color;
}

const TkFont* tk_object_get_style_font(const TkObject* object, TkSelector part) {
    return static_cast<const TkFont*>(tk_object_get_style(object, TkStyleTextFont, part).pointer);
}

void tk_object_report_style_change(TkObject* object, TkStyleProperty property) {
    if(tk_style_property_affects_layout(property)) tk_object_mark_layout(object);
    // Inherited properties and opacity reach the children, which lie inside the object's area
    // unless they overflow it; a layout pass redraws what moved.
    tk_object_invalidate(object);
    // The recursion runs before this object's own event, so descendants are told first. It does
    // not check whether a child overrides the property, so a child with its own value gets the
    // event too.
    if(tk_style_property_is_inherited(property)) {
        for(uint32_t i = 0; i < object->child_count; i++) {
            tk_object_report_style_change(object->children[i], property);
        }
    }
    tk_event_send(object, TkEventStyleChanged, nullptr);
}

// Each coordinate is a separate style change with its own event, so a handler run by the first one
// sees the new x with the old y.
void tk_object_set_pos(TkObject* object, TkCoord x, TkCoord y) {
    tk_object_set_style_number(object, TkStyleX, x);
    tk_object_set_style_number(object, TkStyleY, y);
}

void tk_object_set_x(TkObject* object, TkCoord x) {
    tk_object_set_style_number(object, TkStyleX, x);
}

void tk_object_set_y(TkObject* object, TkCoord y) {
    tk_object_set_style_number(object, TkStyleY, y);
}

void tk_object_set_size(TkObject* object, TkCoord width, TkCoord height) {
    tk_object_set_style_number(object, TkStyleWidth, width);
    tk_object_set_style_number(object, TkStyleHeight, height);
}

void tk_object_set_width(TkObject* object, TkCoord width) {
    tk_object_set_style_number(object, TkStyleWidth, width);
}

void tk_object_set_height(TkObject* object, TkCoord height) {
    tk_object_set_style_number(object, TkStyleHeight, height);
}

void tk_object_set_align(TkObject* object, TkAlign align) {
    tk_object_set_style_number(object, TkStyleAlign, align);
}

void tk_object_align(TkObject* object, TkAlign align, TkCoord x, TkCoord y) {
    tk_object_set_align(object, align);
    tk_object_set_pos(object, x, y);
}

void tk_object_align_to(TkObject* object, TkObject* base, TkAlign align, TkCoord x, TkCoord y) {
    dexi_check(object && base && base->display == object->display);
    // Null stands for the parent, so aligning to the parent is stored as null. The base is set
    // before the styles change, so handlers run by those changes already see it.
    object->align_base = base == object->parent ? nullptr : base;
    tk_object_align(object, align, x, y);
}
