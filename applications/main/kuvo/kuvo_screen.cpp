// The navigation bar, the timer card and the two-display menu of the timer application.
#include "kuvo/kuvo_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"

namespace {
// Builds a breadcrumb bar, a card with a header and a two-part footer, and a menu drawn on both
// displays. Each is a heap struct with its own widgets under the caller's parent, released by its
// own free function. The bar and the menu keep their contents in the struct and redraw through
// nav_bar_update or menu_update after a change, while the card writes straight to its labels. Keys
// reach the menu through kuvo_menu_input, which moves the selection or calls the registered
// callback. No lock is taken here, so any locking is up to the caller.
constexpr size_t kBreadcrumbSize = 64;
constexpr size_t kLocationDepth = 4;
constexpr size_t kLocationSize = 16;
constexpr size_t kMenuTextSize = 32;
}  // namespace

// ---- Navigation bar ----------------------------------------------------------------------------

struct KuvoNavBar {
    Widget* base;
    TkObject* crumbs;
    char locations[kLocationDepth][kLocationSize];
    // Only the first depth entries of locations count; pop and reset leave the old text behind
    // them.
    size_t depth;
    char text[kBreadcrumbSize];
};

namespace {

// Rebuilds the whole trail from the stored locations. Four names of 15 characters and three
// separators would need 69 characters, so the longest trail is cut at 63.
void nav_bar_update(KuvoNavBar* bar) {
    bar->text[0] = '\0';
    for (size_t i = 0; i < bar->depth; ++i) {
        // The limit is the free space less one byte, because strncat writes its terminator beyond
        // the count it is given.
        if (i > 0) strncat(bar->text, " > ", sizeof(bar->text) - strlen(bar->text) - 1);
        strncat(bar->text, bar->locations[i], sizeof(bar->text) - strlen(bar->text) - 1);
    }
    tk_label_set_text(bar->crumbs, bar->text);
}

}  // namespace

KuvoNavBar* kuvo_nav_bar_alloc(Widget* parent, const char* header_image_path) {
    // Zeroed memory gives a depth of 0 and an empty text, so the bar starts without locations.
    auto* bar = static_cast<KuvoNavBar*>(calloc(1, sizeof(KuvoNavBar)));
    bar->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(bar->base);
    tk_object_set_size(base, tk_percent(100), 20);
    tk_object_set_style_number(base, TkStylePadLeft, 2);
    tk_object_set_style_number(base, TkStylePadRight, 2);
    kuvo_box_set_flex(base, TkFlexFlowRow, 4);
    TkObject* header = tk_image_create(base);
    if (header_image_path != nullptr) tk_image_set_path(header, header_image_path);
    bar->crumbs = kuvo_text_create(base, "", GuiFontBf5x7, kTkColorWhite);
    return bar;
}

void kuvo_nav_bar_free(KuvoNavBar* bar) {
    dexi_check(bar != nullptr);
    widget_free(bar->base);
    free(bar);
}

Widget* kuvo_nav_bar_get_base(KuvoNavBar* bar) {
    dexi_check(bar != nullptr);
    return bar->base;
}

void kuvo_nav_bar_push(KuvoNavBar* bar, const char* location) {
    dexi_check(bar != nullptr && location != nullptr);
    // With all four slots taken, the new location is dropped and the trail stays as it was.
    if (bar->depth == kLocationDepth) return;
    // Names are cut to 15 characters; strncpy adds no terminator when it fills its limit, so the
    // next line writes one.
    strncpy(bar->locations[bar->depth], location, kLocationSize - 1);
    bar->locations[bar->depth][kLocationSize - 1] = '\0';
    ++bar->depth;
    nav_bar_update(bar);
}

void kuvo_nav_bar_pop(KuvoNavBar* bar) {
    dexi_check(bar != nullptr);
    // Popping an empty bar is allowed and leaves it empty; the check keeps the unsigned depth from
    // wrapping.
    if (bar->depth > 0) --bar->depth;
    nav_bar_update(bar);
}

void kuvo_nav_bar_reset(KuvoNavBar* bar) {
    dexi_check(bar != nullptr);
    bar->depth = 0;
    nav_bar_update(bar);
}

// The pointer leads into the bar's own buffer, so the text changes with the next push, pop or
// reset and is gone once the bar is freed.
const char* kuvo_nav_bar_get_text(const KuvoNavBar* bar) {
    dexi_check(bar != nullptr);
    return bar->text;
}

// ---- Timer card --------------------------------------------------------------------------------

struct KuvoTimerCard {
    Widget* base;
    TkObject* header;
    TkObject* footer;
    TkObject* primary;
    TkObject* secondary;
};

KuvoTimerCard* kuvo_timer_card_alloc(Widget* parent) {
    auto* card = static_cast<KuvoTimerCard*>(calloc(1, sizeof(KuvoTimerCard)));
    card->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(card->base);
    // Takes the card out of its parent's layout, so it does not push the parent's other children
    // aside.
    tk_object_add_flag(base, TkFlagIgnoreLayout);
    tk_object_set_size(base, tk_percent(100), kTkSizeContent);
    tk_object_set_style_number(base, TkStylePadTop, 4);
    tk_object_set_style_number(base, TkStylePadBottom, 4);
    tk_object_set_style_number(base, TkStyleRadius, 4);
    tk_object_set_style_number(base, TkStyleBorderWidth, 1);
    tk_object_set_style_color(base, TkStyleBorderColor, kTkColorWhite);
    tk_object_set_style_number(base, TkStyleBorderOpacity, 255);
    kuvo_box_set_flex(base, TkFlexFlowColumn, 4);
    card->header = kuvo_text_create(base, "", GuiFontBf5x7, kTkColorWhite);
    // The footer is a box holding both texts, so hiding it hides the primary and the secondary
    // text together.
    card->footer = kuvo_box_create(base);
    kuvo_box_set_flex(card->footer, TkFlexFlowRow, 4);
    tk_object_set_style_number(card->footer, TkStyleFlexCrossPlace, TkFlexAlignEnd);
    card->primary = kuvo_text_create(card->footer, "", GuiFontArkRegular20, kTkColorWhite);
    card->secondary = kuvo_text_create(card->footer, "", GuiFontBf5x7, kTkColorWhite);
    return card;
}

void kuvo_timer_card_free(KuvoTimerCard* card) {
    dexi_check(card != nullptr);
    widget_free(card->base);
    free(card);
}

Widget* kuvo_timer_card_get_base(KuvoTimerCard* card) {
    dexi_check(card != nullptr);
    return card->base;
}

void kuvo_timer_card_set_header_text(KuvoTimerCard* card, const char* text) {
    tk_label_set_text(card->header, text);
}

void kuvo_timer_card_set_primary_footer_text(KuvoTimerCard* card, const char* text) {
    tk_label_set_text(card->primary, text);
}

void kuvo_timer_card_set_secondary_footer_text(KuvoTimerCard* card, const char* text) {
    tk_label_set_text(card->secondary, text);
}

void kuvo_timer_card_show_header(KuvoTimerCard* card, bool is_shown) {
    if (is_shown) {
        tk_object_clear_flag(card->header, TkFlagHidden);
    } else {
        tk_object_add_flag(card->header, TkFlagHidden);
    }
}

void kuvo_timer_card_show_footer(KuvoTimerCard* card, bool is_shown) {
    if (is_shown) {
        tk_object_clear_flag(card->footer, TkFlagHidden);
    } else {
        tk_object_add_flag(card->footer, TkFlagHidden);
    }
}

// Reads the widget's flag instead of a stored copy. It tells only about the header itself, not
// whether the card's base is visible.
bool kuvo_timer_card_is_header_shown(const KuvoTimerCard* card) {
    return !tk_object_has_flag(card->header, TkFlagHidden);
}

bool kuvo_timer_card_is_footer_shown(const KuvoTimerCard* card) {
    return !tk_object_has_flag(card->footer, TkFlagHidden);
}

const char* kuvo_timer_card_get_primary_footer_text(const KuvoTimerCard* card) {
    return tk_label_get_text(card->primary);
}

// ---- Menu --------------------------------------------------------------------------------------

namespace {
struct KuvoMenuItem {
    char label[kMenuTextSize];
    char value[kMenuTextSize];
    // Kept as a pointer and read again at redraws, so the string must live as long as the menu;
    // label and value are copied.
    const char* front_icon;
    TkObject* back_row;
    TkObject* back_text;
    bool is_visible;
};
}  // namespace

struct KuvoMenu {
    Widget* front;
    TkObject* front_icon;
    TkObject* front_text;
    Widget* back;
    KuvoMenuItem items[kKuvoMenuMaxItems];
    uint32_t count;
    uint32_t selected;
    // Affects only the brackets around the selected value; kuvo_menu_input does not consult it, so
    // the owner has to divert keys while a value is edited.
    bool is_editing;
    KuvoMenuCallback callback;
    void* context;
};

namespace {

// Composes one item's line for either display. Label Time with value 25 becomes "Time: 25" on the
// back and "Time 25" on the front; while that item is edited, the back shows "Time: <25>". An
// empty value drops the separator.
void item_text(const KuvoMenu* menu, uint32_t index, bool front, char* out, size_t size) {
    const KuvoMenuItem& item = menu->items[index];
    const bool edit = menu->is_editing && index == menu->selected;
    const char* separator = item.value[0] == '\0' ? "" : front ? " " : ": ";
    snprintf(out, size, "%s%s%s%s%s", item.label, separator, edit ? "<" : "", item.value, edit ? ">" : "");
    // Menu labels may break lines for the list; the front shows one line.
    if (front) {
        for (char* c = out; *c != '\0'; ++c) {
            if (*c == '\n') *c = ' ';
        }
    }
}

void menu_update(KuvoMenu* menu) {
    // Two texts of up to 31 characters, a separator of two, two brackets and the terminator need
    // 67 bytes, which fits in these 72.
    char text[2 * kMenuTextSize + 8];
    for (uint32_t i = 0; i < menu->count; ++i) {
        KuvoMenuItem& item = menu->items[i];
        item_text(menu, i, false, text, sizeof(text));
        tk_label_set_text(item.back_text, text);
        const bool selected = i == menu->selected;
        // The fill is white throughout and only its opacity changes, so the text has to turn black
        // on the selected row to stay readable.
        kuvo_object_set_fill(item.back_row, kTkColorWhite, kTkColorWhite, selected ? 255 : 0);
        tk_object_set_style_color(item.back_text, TkStyleTextColor, selected ? kTkColorBlack : kTkColorWhite);
        if (item.is_visible) {
            tk_object_clear_flag(item.back_row, TkFlagHidden);
        } else {
            tk_object_add_flag(item.back_row, TkFlagHidden);
        }
    }
    // An empty menu has no selected item to read, so the front is left as it is.
    if (menu->count == 0) return;
    item_text(menu, menu->selected, true, text, sizeof(text));
    tk_label_set_text(menu->front_text, text);
    const char* icon = menu->items[menu->selected].front_icon;
    // Clearing when there is no icon, or when it fails to load, keeps the previous item's icon
    // from staying next to the new text.
    if (icon == nullptr || !tk_image_set_path(menu->front_icon, icon)) tk_image_clear(menu->front_icon);
}

// Steps to the next visible item, wrapping at both ends. Adding count before the modulo keeps the
// value from going negative: with three items, index 0 and step -1, (0 - 1 + 3) % 3 gives 2. The
// loop makes at most count steps, so with no other visible item it comes back to where it started,
// and an empty menu never reaches the division.
void move_selection(KuvoMenu* menu, int32_t step) {
    for (uint32_t tries = 0; tries < menu->count; ++tries) {
        menu->selected = static_cast<uint32_t>((static_cast<int32_t>(menu->selected) + step +
                                                static_cast<int32_t>(menu->count)) %
                                               static_cast<int32_t>(menu->count));
        if (menu->items[menu->selected].is_visible) break;
    }
    menu_update(menu);
}

}  // namespace

KuvoMenu* kuvo_menu_alloc(Widget* front_parent, Widget* back_parent) {
    auto* menu = static_cast<KuvoMenu*>(calloc(1, sizeof(KuvoMenu)));
    menu->front = kuvo_widget_create(front_parent);
    TkObject* front = widget_get_object(menu->front);
    tk_object_set_size(front, tk_percent(100), tk_percent(100));
    kuvo_box_set_flex(front, TkFlexFlowRow, 3);
    tk_object_set_style_number(front, TkStylePadLeft, 2);
    menu->front_icon = tk_image_create(front);
    menu->front_text = kuvo_text_create(front, "", GuiFontTiny5_8, kTkColorWhite);
    menu->back = kuvo_widget_create(back_parent);
    TkObject* back = widget_get_object(menu->back);
    tk_object_set_size(back, tk_percent(100), kTkSizeContent);
    kuvo_box_set_flex(back, TkFlexFlowColumn, 1);
    tk_object_set_style_number(back, TkStyleFlexCrossPlace, TkFlexAlignStart);
    return menu;
}

// The two halves hang under different parents, so each is freed separately.
void kuvo_menu_free(KuvoMenu* menu) {
    dexi_check(menu != nullptr);
    widget_free(menu->front);
    widget_free(menu->back);
    free(menu);
}

void kuvo_menu_add_item(KuvoMenu* menu, const char* label, const char* value, const char* front_icon,
                        const char* back_icon) {
    dexi_check(menu != nullptr && label != nullptr && menu->count < kKuvoMenuMaxItems);
    // The count grows at once, so the item must have its row and text before menu_update at the
    // end goes through all counted items.
    KuvoMenuItem& item = menu->items[menu->count++];
    snprintf(item.label, sizeof(item.label), "%s", label);
    snprintf(item.value, sizeof(item.value), "%s", value != nullptr ? value : "");
    item.front_icon = front_icon;
    item.is_visible = true;
    item.back_row = kuvo_box_create(widget_get_object(menu->back));
    tk_object_set_width(item.back_row, tk_percent(100));
    tk_object_set_style_number(item.back_row, TkStylePadLeft, 2);
    kuvo_box_set_flex(item.back_row, TkFlexFlowRow, 4);
    tk_object_set_style_number(item.back_row, TkStyleFlexMainPlace, TkFlexAlignStart);
    TkObject* icon = tk_image_create(item.back_row);
    if (back_icon != nullptr) tk_image_set_path(icon, back_icon);
    item.back_text = kuvo_text_create(item.back_row, "", GuiFontBf5x7, kTkColorWhite);
    menu_update(menu);
}

void kuvo_menu_set_item_value(KuvoMenu* menu, uint32_t index, const char* value) {
    dexi_check(menu != nullptr && index < menu->count);
    snprintf(menu->items[index].value, sizeof(menu->items[index].value), "%s", value);
    menu_update(menu);
}

void kuvo_menu_set_item_visible(KuvoMenu* menu, uint32_t index, bool is_visible) {
    dexi_check(menu != nullptr && index < menu->count);
    menu->items[index].is_visible = is_visible;
    // Looks at the selected item, not the one just changed. Hiding the last item while it is
    // selected wraps to the first visible one, and showing an item after all were hidden moves the
    // selection to it.
    if (!menu->items[menu->selected].is_visible) move_selection(menu, 1);
    menu_update(menu);
}

void kuvo_menu_set_selected(KuvoMenu* menu, uint32_t index) {
    dexi_check(menu != nullptr);
    // An index that is out of range or hidden is ignored, and the selection stays where it was.
    if (index < menu->count && menu->items[index].is_visible) menu->selected = index;
    menu_update(menu);
}

uint32_t kuvo_menu_get_selected(const KuvoMenu* menu) {
    dexi_check(menu != nullptr);
    return menu->selected;
}

void kuvo_menu_set_editing(KuvoMenu* menu, bool is_editing) {
    dexi_check(menu != nullptr);
    menu->is_editing = is_editing;
    menu_update(menu);
}

void kuvo_menu_set_callback(KuvoMenu* menu, KuvoMenuCallback callback, void* context) {
    dexi_check(menu != nullptr);
    menu->callback = callback;
    menu->context = context;
}

// Handles short presses of three keys and returns false for other input, as well as for an empty
// menu, so the caller can tell what was used.
bool kuvo_menu_input(KuvoMenu* menu, const InputEvent* event) {
    dexi_check(menu != nullptr && event != nullptr);
    if (event->type != InputTypeShort || menu->count == 0) return false;
    switch (event->key) {
    case InputKeyUp:
        move_selection(menu, -1);
        return true;
    case InputKeyDown:
        move_selection(menu, 1);
        return true;
    case InputKeyOk:
        // The key counts as used even without a callback. Nothing in the menu is read after the
        // callback returns.
        if (menu->callback != nullptr) menu->callback(menu->selected, menu->context);
        return true;
    default:
        return false;
    }
}
