// Style lists: kept sorted by property so that a lookup is a short binary search.
#include "toolkit/style.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"

// Maintains a style as a heap array sorted by property plus a bit mask of the properties present.
// Setting, getting and removing share one binary search, and the array and mask must change
// together, since lookups trust the mask first. Initialising does not free, so a style in use is
// emptied with tk_style_reset.
void tk_style_init(TkStyle* style) {
    dexi_check(style);
    style->items = nullptr;
    style->present = 0;
    style->count = 0;
}

void tk_style_reset(TkStyle* style) {
    dexi_check(style);
    free(style->items);
    tk_style_init(style);
}

// When the property is absent, the result is where it belongs: searching 12 among 1, 7, 19 returns
// 2.
static int find_index(const TkStyle* style, TkStyleProperty property, bool* found) {
    int low = 0;
    int high = style->count;
    while(low < high) {
        int middle = (low + high) / 2;
        if(style->items[middle].property == property) {
            *found = true;
            return middle;
        }
        if(style->items[middle].property < property) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    *found = false;
    return low;
}

void tk_style_set(TkStyle* style, TkStyleProperty property, TkStyleValue value) {
    dexi_check(style && property > 0 && property < TkStylePropertyCount);
    bool found = false;
    int index = find_index(style, property, &found);
    if(found) {
        style->items[index].value = value;
        return;
    }
    auto* items = static_cast<TkStyleItem*>(calloc(style->count + 1u, sizeof(TkStyleItem)));
    if(style->count) {
        memcpy(items, style->items, index * sizeof(TkStyleItem));
        memcpy(items + index + 1, style->items + index, (style->count - index) * sizeof(TkStyleItem));
    }
    items[index].property = property;
    items[index].value = value;
    free(style->items);
    style->items = items;
    style->count++;
    // The 64-bit one is needed because property numbers go past 31.
    style->present |= uint64_t(1) << property;
}

bool tk_style_get(const TkStyle* style, TkStyleProperty property, TkStyleValue* value) {
    if(!tk_style_has(style, property)) return false;
    bool found = false;
    int index = find_index(style, property, &found);
    if(found) *value = style->items[index].value;
    return found;
}

bool tk_style_remove(TkStyle* style, TkStyleProperty property) {
    bool found = false;
    int index = find_index(style, property, &found);
    if(!found) return false;
    // The array is not shrunk; the next insertion allocates an exact one.
    memmove(style->items + index, style->items + index + 1,
            (style->count - index - 1) * sizeof(TkStyleItem));
    style->count--;
    style->present &= ~(uint64_t(1) << property);
    return true;
}

// Relies on the text properties staying contiguous in the enum.
bool tk_style_property_is_inherited(TkStyleProperty property) {
    return property >= TkStyleTextColor && property <= TkStyleTextAlign;
}

// Enum order decides this: text colour and opacity come before the font and only redraw.
bool tk_style_property_affects_layout(TkStyleProperty property) {
    // Text properties change the size of objects that size to their text.
    return property >= TkStyleTextFont;
}
