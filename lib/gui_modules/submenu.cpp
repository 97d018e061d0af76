// The submenu: rows in a focus group without wrap; the row's own index, not its position, names it
// to the callback and to submenu_set_selected_item_index.
#include "gui_modules/submenu.h"

#include "dexi/core/check.h"
#include "gui_modules/list_module.h"
#include "toolkit/label.h"

// Shows a list of text rows and turns keys into focus moves and callbacks. submenu_add_item builds
// a row and puts it into the focus group, which the constructor creates and the destructor
// deletes. A key arrives in input, which first offers it to the group as a move and then, if it is
// a select key, calls the focused row's callback. The group holds the only record of which row is
// selected.
struct Submenu {
    Widget base;
    TkGroup* group;
};

// The toolkit object comes first because rows are held as TkObject pointers, by the group too, and
// cast back to this type.
struct SubmenuItem {
    TkObject object;
    TkObject* cursor;
    TkObject* label;
    uint32_t index;
    SubmenuItemCallback callback;
    // Passed back untouched, so what it points to must outlive the row or at least its last
    // selection.
    void* context;
};

namespace {

constexpr const char* kCursorText = "▹";

// The two rule sets exclude each other. On the front display the cursor has the transparent style
// and takes the focused one with the focus; otherwise the whole row is inverted and the cursor has
// a single style.
void build_rules(ListRules* rules) {
    if(rules->styles->front) {
        list_rules_add_theme(rules, &submenu_lvgl_class, GuiThemeStyleNormal);
        list_rules_add(rules, &submenu_lvgl_class, ListStyleSubmenu);
        list_rules_add_theme(rules, &submenu_lvgl_class, GuiThemeStyleScrollbar, kTkPartScrollbar);
        list_rules_add_theme(rules, &submenu_item_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
        list_rules_add_theme(rules, &submenu_cursor_lvgl_class, GuiThemeStyleTransparent);
        list_rules_add_theme(rules, &submenu_cursor_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
        list_rules_add(rules, &submenu_cursor_lvgl_class, ListStyleSubmenuCursor);
        return;
    }
    list_rules_add(rules, &submenu_lvgl_class, ListStyleMenu);
    list_rules_add_theme(rules, &submenu_lvgl_class, GuiThemeStyleScrollbar, kTkPartScrollbar);
    list_rules_add_theme(rules, &submenu_item_lvgl_class, GuiThemeStyleNormal);
    list_rules_add_theme(rules, &submenu_item_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    list_rules_add(rules, &submenu_item_lvgl_class, ListStyleSubmenuItem);
    list_rules_add(rules, &submenu_cursor_lvgl_class, ListStyleSubmenuCursor);
}

Submenu* as_submenu(Submenu* submenu) {
    dexi_check(submenu && tk_object_is_a(&submenu->base.object, &submenu_lvgl_class));
    return submenu;
}

SubmenuItem* focused_item(Submenu* submenu) {
    return reinterpret_cast<SubmenuItem*>(tk_group_get_focused(submenu->group));
}

// The result tells whether the key was consumed. A select key counts as consumed even when no row
// has the focus or the row has no callback.
bool input(Widget* widget, const InputEvent* event) {
    auto* submenu = reinterpret_cast<Submenu*>(widget);
    if(list_keys_move(submenu->group, event)) return true;
    if(!list_keys_is_select(event)) return false;
    SubmenuItem* item = focused_item(submenu);
    // Neither the row nor the submenu is read here once the callback has returned.
    if(item && item->callback) item->callback(item->index, item->context);
    return true;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* submenu = reinterpret_cast<Submenu*>(object);
    submenu->group = list_group_create();
    submenu->base.input_feed_callback = input;
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* submenu = reinterpret_cast<Submenu*>(object);
    list_group_delete(&submenu->group);
}

}  // namespace

MODULE_CLASS(submenu_lvgl_class, "submenu", Submenu, constructor, destructor);
LIST_ROW_CLASS(submenu_item_lvgl_class, "submenu_item", SubmenuItem, false);

MODULE_PART_CLASS(submenu_cursor_lvgl_class, "submenu_cursor", tk_label_class);

Submenu* submenu_alloc(Widget* parent) {
    return reinterpret_cast<Submenu*>(list_create(&submenu_lvgl_class, parent, build_rules));
}

void submenu_free(Submenu* submenu) {
    tk_object_delete(&as_submenu(submenu)->base.object);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &as_submenu(submenu)->base;
}

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context) {
    dexi_check(label);
    TkObject* row = list_row_create(&submenu_item_lvgl_class, &as_submenu(submenu)->base.object);
    auto* item = reinterpret_cast<SubmenuItem*>(row);
    item->index = index;
    item->callback = callback;
    item->context = context;
    // Created before the label, so it comes first in the row.
    item->cursor = list_label_create(&submenu_cursor_lvgl_class, row, kCursorText);
    item->label = tk_label_create(row);
    tk_label_set_text(item->label, label);
    list_label_fit_wrapped_height(item->label);
    // The label takes the width that the cursor leaves, and its text wraps within it.
    tk_object_set_style_number(item->label, TkStyleFlexGrow, 1);
    // Joins last, when its fields and labels are set, so that a row the keys can reach is
    // complete. Outside the group it would be visible but could not be selected.
    tk_group_add_object(submenu->group, row);
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    TkGroup* group = as_submenu(submenu)->group;
    for(uint32_t i = 0; i < tk_group_get_object_count(group); i++) {
        TkObject* row = group->objects[i];
        // The first match wins: with rows added as 10, 20, 20, asking for 20 focuses the second
        // row. Without a match the focus stays where it was.
        if(reinterpret_cast<SubmenuItem*>(row)->index != index) continue;
        tk_group_focus_object(row);
        tk_object_scroll_to_view(row);
        return;
    }
}
