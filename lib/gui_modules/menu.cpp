// The menu: rows in a focus group without wrap. A row's children follow its focus; its animated
// icon plays only while the row has the focus.
#include "gui_modules/menu.h"

#include <cstring>

#include "dexi/core/check.h"
#include "gui_modules/anim_player.h"
#include "gui_modules/list_module.h"
#include "toolkit/display.h"
#include "toolkit/image.h"
#include "toolkit/label.h"

// The menu is built in two steps: menu_alloc creates the list with its theme rules, then
// menu_add_item builds a row with its icon, labels and callback and puts it in the menu's group.
// That group is the state the rest works on: input moves its focus or calls the focused row's
// callback, and a change of focus reaches play_while_focused, which starts or pauses the row's
// animation. The two calls for the selection work with positions in the group. These are separate
// from the index a row hands to its callback, which is whatever number the caller gave.
struct Menu {
    Widget base;
    TkGroup* group;
};

// The toolkit object must stay the first member: the group and the events deliver a TkObject
// pointer, which input and play_while_focused cast straight to MenuItem.
struct MenuItem {
    TkObject object;
    TkObject* icon;
    AnimPlayer* icon_animated;  // hidden unless the icon is an animation
    TkObject* label;
    TkObject* sub_label;
    TkObject* arrow;
    // Passed back to the callback unchanged. It need not be unique or match the row's position.
    uint32_t index;
    MenuItemCallback callback;
    void* context;
};

namespace {

constexpr const char* kArrowText = ">";
constexpr const char* kAnimationSuffix = ".anim";

// The icon, sub-label and arrow each get a transparent style for the plain state and a further
// style for the focused one, so moving the focus changes how they look without touching the
// objects. No rule here selects the list itself or its scroll bar, unlike the set for the back
// display.
void build_front_rules(ListRules* rules) {
    list_rules_add_theme(rules, &menu_item_lvgl_class, GuiThemeStyleNormal);
    list_rules_add(rules, &menu_item_lvgl_class, ListStyleMenuItem);
    list_rules_add_theme(rules, &menu_item_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
    list_rules_add(rules, &menu_icon_lvgl_class, ListStyleMenuIcon, kTkStateFocused);
    list_rules_add_theme(rules, &menu_icon_lvgl_class, GuiThemeStyleTransparent);
    list_rules_add(rules, &menu_icon_lvgl_class, ListStyleMarginRight);
    list_rules_add(rules, &menu_icon_lvgl_class, ListStyleMarginRight, kTkStateFocused);
    list_rules_add(rules, &menu_icon_animated_lvgl_class, ListStyleMenuIconAnimated, kTkStateFocused);
    list_rules_add_theme(rules, &menu_icon_animated_lvgl_class, GuiThemeStyleTransparentAll);
    list_rules_add(rules, &menu_icon_animated_lvgl_class, ListStyleMarginRight);
    list_rules_add(rules, &menu_icon_animated_lvgl_class, ListStyleMarginRight, kTkStateFocused);
    list_rules_add(rules, &menu_sublabel_lvgl_class, ListStyleMenuSublabel);
    list_rules_add_theme(rules, &menu_sublabel_lvgl_class, GuiThemeStyleTransparent);
    list_rules_add_theme(rules, &menu_sublabel_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
    list_rules_add(rules, &menu_arrow_lvgl_class, ListStyleMenuArrow);
    list_rules_add_theme(rules, &menu_arrow_lvgl_class, GuiThemeStyleTransparent);
    list_rules_add_theme(rules, &menu_arrow_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
}

// The list code gets this one function for both displays. The early return keeps the two sets
// apart, so a style meant for both must be added in both places.
void build_rules(ListRules* rules) {
    if(rules->styles->front) {
        build_front_rules(rules);
        return;
    }
    list_rules_add(rules, &menu_lvgl_class, ListStyleMenu);
    list_rules_add_theme(rules, &menu_lvgl_class, GuiThemeStyleScrollbar, kTkPartScrollbar);
    list_rules_add_theme(rules, &menu_item_lvgl_class, GuiThemeStyleNormal);
    list_rules_add_theme(rules, &menu_item_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    list_rules_add(rules, &menu_item_lvgl_class, ListStyleMenuItem);
    list_rules_add(rules, &menu_icon_lvgl_class, ListStyleMenuIcon);
    list_rules_add_theme(rules, &menu_icon_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    list_rules_add_theme(rules, &menu_sublabel_lvgl_class, GuiThemeStyleTransparent);
    list_rules_add_theme(rules, &menu_sublabel_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    // The inverted style leaves text opacity alone, which `transparent` took to 0.
    list_rules_add(rules, &menu_sublabel_lvgl_class, ListStyleOpaqueText, kTkStateFocused);
    list_rules_add(rules, &menu_arrow_lvgl_class, ListStyleMenuArrow);
    list_rules_add_theme(rules, &menu_arrow_lvgl_class, GuiThemeStyleTransparent);
    list_rules_add_theme(rules, &menu_arrow_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    list_rules_add(rules, &menu_arrow_lvgl_class, ListStyleOpaqueText, kTkStateFocused);
}

// Stops on null or on an object of another class, and returns its argument so that the public
// calls can check and use the menu in one expression.
Menu* as_menu(Menu* menu) {
    dexi_check(menu && tk_object_is_a(&menu->base.object, &menu_lvgl_class));
    return menu;
}

// Movement is tried first, then selection; any other event returns false as not handled. A select
// key counts as handled even when no row has the focus or the row has no callback.
bool input(Widget* widget, const InputEvent* event) {
    auto* menu = reinterpret_cast<Menu*>(widget);
    if(list_keys_move(menu->group, event)) return true;
    if(!list_keys_is_select(event)) return false;
    auto* item = reinterpret_cast<MenuItem*>(tk_group_get_focused(menu->group));
    if(item && item->callback) item->callback(item->index, item->context);
    return true;
}

// Registered on the row for the focused and defocused events alone, so the else branch means that
// the focus was lost. The player has a file only if set_icon gave it one; rows with a picture
// leave at the first test.
void play_while_focused(TkEvent* event) {
    auto* item = reinterpret_cast<MenuItem*>(event->current);
    if(!anim_player_get_file(item->icon_animated)) return;
    if(event->code == TkEventFocused) {
        anim_player_start(item->icon_animated);
    } else {
        anim_player_pause(item->icon_animated);
    }
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* menu = reinterpret_cast<Menu*>(object);
    menu->group = list_group_create();
    menu->base.input_feed_callback = input;
}

// The group was made by the constructor and is no child of the menu's object, so it has to be
// deleted here.
void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* menu = reinterpret_cast<Menu*>(object);
    list_group_delete(&menu->group);
}

// Compares the tail of the path, with case. For "boot.anim" the length is 9 and the suffix 5, so
// the comparison starts at offset 4. The length test comes first because a shorter path, such as
// "icon", would put the start before the string.
bool is_animation(const char* path) {
    size_t length = strlen(path);
    size_t suffix = strlen(kAnimationSuffix);
    return length >= suffix && strcmp(path + length - suffix, kAnimationSuffix) == 0;
}

// Both kinds of icon are created for every row and the one not needed is hidden. This keeps both
// pointers valid, and play_while_focused can query the player without knowing which kind the row
// has.
void set_icon(MenuItem* item, const char* icon_source) {
    item->icon = tk_object_create(&menu_icon_lvgl_class, &item->object);
    item->icon_animated =
        reinterpret_cast<AnimPlayer*>(tk_object_create(&menu_icon_animated_lvgl_class, &item->object));
    Widget* animated = anim_player_get_base(item->icon_animated);
    if(is_animation(icon_source)) {
        tk_object_add_flag(item->icon, TkFlagHidden);
        anim_player_set_source(item->icon_animated, icon_source);
        // It plays from the moment its row gains the focus.
        anim_player_pause(item->icon_animated);
    } else {
        widget_set_visible(animated, false);
        tk_image_set_path(item->icon, icon_source);
    }
}

// Both labels exist in every row, whatever is passed. They are hidden by flag and not by opacity,
// so the focused theme styles cannot bring them back: null hides both, "" hides the sub-label and
// leaves the arrow, "On" leaves both to the theme.
void set_sub_label(MenuItem* item, const char* sub_label) {
    item->sub_label = tk_object_create(&menu_sublabel_lvgl_class, &item->object);
    tk_label_set_long_mode(item->sub_label, TkLabelLongClip);
    item->arrow = tk_object_create(&menu_arrow_lvgl_class, &item->object);
    tk_label_set_text_static(item->arrow, kArrowText);
    if(!sub_label) {
        tk_object_add_flag(item->sub_label, TkFlagHidden);
        tk_object_add_flag(item->arrow, TkFlagHidden);
        return;
    }
    tk_label_set_text(item->sub_label, sub_label);
    if(sub_label[0] == '\0') tk_object_add_flag(item->sub_label, TkFlagHidden);
}

}  // namespace

MODULE_CLASS(menu_lvgl_class, "menu", Menu, constructor, destructor);
LIST_ROW_CLASS(menu_item_lvgl_class, "menu_item", MenuItem, false);

// The parts behave like their base classes. The sub-label and the arrow are both labels, and it is
// the separate classes that let build_rules style them differently.
MODULE_PART_CLASS(menu_icon_lvgl_class, "menu_icon", tk_image_class);
MODULE_PART_CLASS(menu_icon_animated_lvgl_class, "menu_icon_animated", anim_player_lvgl_class);
MODULE_PART_CLASS(menu_sublabel_lvgl_class, "menu_sublabel", tk_label_class);
MODULE_PART_CLASS(menu_arrow_lvgl_class, "menu_arrow", tk_label_class);

Menu* menu_alloc(Widget* parent) {
    return reinterpret_cast<Menu*>(list_create(&menu_lvgl_class, parent, build_rules));
}

void menu_free(Menu* menu) {
    tk_object_delete(&as_menu(menu)->base.object);
}

Widget* menu_get_base(Menu* menu) {
    return &as_menu(menu)->base;
}

// The order of creation is the order of the children in the row: the two icons, the label, the
// sub-label, the arrow.
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    dexi_check(label && icon_source);
    TkObject* row = list_row_create(&menu_item_lvgl_class, &as_menu(menu)->base.object);
    auto* item = reinterpret_cast<MenuItem*>(row);
    item->index = index;
    item->callback = callback;
    item->context = context;
    tk_object_add_event_callback(row, play_while_focused, TkEventFocused, nullptr);
    tk_object_add_event_callback(row, play_while_focused, TkEventDefocused, nullptr);
    set_icon(item, icon_source);
    item->label = tk_label_create(row);
    tk_label_set_text(item->label, label);
    // The label takes the width left over, which pushes the sub-label and the arrow to the far end
    // of the row.
    tk_object_set_style_number(item->label, TkStyleFlexGrow, 1);
    set_sub_label(item, sub_label);
    // The row joins the group last, so a focus event caused by joining finds the callbacks
    // registered and the children built.
    tk_group_add_object(menu->group, row);
}

// With three rows and no focus the result is 3, and for an empty menu 0. Such a result fails the
// check in menu_set_selected_item_index, so test it before passing it back.
uint32_t menu_get_selected_item_index(Menu* menu) {
    TkGroup* group = as_menu(menu)->group;
    int32_t focused = tk_group_get_focused_index(group);
    return focused < 0 ? tk_group_get_object_count(group) : uint32_t(focused);
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    TkGroup* group = as_menu(menu)->group;
    dexi_check(index < tk_group_get_object_count(group));
    TkObject* row = group->objects[index];
    tk_group_focus_object(row);
    TkObject* list = &menu->base.object;
    if(tk_object_has_flag(list, TkFlagSnapCenterY)) return;
    // The back display shows the chosen row at the top, not merely somewhere in view.
    if(list->display) tk_display_update_layout(list->display);
    TkArea inner = tk_object_get_content_area(list);
    // Row coordinates already include the current scroll, so the distance from the content's top
    // edge is added to it. With scroll_y 20, the row at 50 and the content top at 10, the new
    // scroll is 60 and the row moves up by 40.
    tk_object_scroll_to_y(list, list->scroll_y + row->coords.y1 - inner.y1);
}
