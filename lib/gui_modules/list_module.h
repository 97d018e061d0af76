// What the list modules (menu, submenu, variable item list, dialog) share: their class rules over
// the list styles, the list and row set-up, the children that follow their row's focus, and the
// key rules (Short events only; Up to the next row, Down to the previous, no wrap, consumed even at
// the ends).
//
// GUI lock held; input runs in the GUI thread.
#pragma once

#include <cstddef>

#include "gui/widget.h"
#include "gui_modules/list_styles.h"
#include "gui_modules/module_class.h"
#include "input/input.h"
#include "toolkit/group.h"

constexpr size_t kListRulesMax = 40;

// One module's rules on one display, kept with the theme (rules are kept by pointer).
struct ListRules {
    GuiThemeRule rules[kListRulesMax];
    size_t count;
    ListStyles* styles;
};

// The module's rules for the display of `parent`, built by `build` the first time (null on a
// display without a GUI theme). `build` adds rules with list_rules_add and list_rules_add_theme.
typedef void (*ListRulesBuild)(ListRules* rules);
ListRules* list_rules_get(Widget* parent, ListRulesBuild build);
void list_rules_add(ListRules* rules, const TkClass* klass, ListStyle style, TkSelector selector = kTkPartMain);
void list_rules_add_theme(ListRules* rules, const TkClass* klass, GuiThemeStyle style,
                          TkSelector selector = kTkPartMain);

// A list fills its parent, flows as a column, scrolls instantly and, where its rules ask for it
// (the front display), keeps the focused row in the middle.
void list_setup(TkObject* list, bool snap_center);
// A list module of `klass` on `parent`, set up as above with the rules `build` makes.
TkObject* list_create(const TkClass* klass, Widget* parent, ListRulesBuild build);
// The focus group the rows join: the focus stops at either end instead of wrapping.
TkGroup* list_group_create();
// Deletes the group and forgets it (the module's destructor).
void list_group_delete(TkGroup** group);
// A row fills the list's width, is as high as its content, flows as a row and scrolls into view
// when it gains the focus.
void list_row_setup(TkObject* row);
// The row's children take and leave the focused state with the row.
void list_row_share_focus(TkObject* row);
// A row of `klass` in `list`, set up and sharing its focus as above.
TkObject* list_row_create(const TkClass* klass, TkObject* list);

// Up and Down on a Short event move the focus in `group` (Up to the next row): true when the
// event was such a key, whether or not the focus could move.
bool list_keys_move(TkGroup* group, const InputEvent* event);
// Ok or Start on a Short event.
bool list_keys_is_select(const InputEvent* event);

// A wrapping label whose width comes from the layout (flex grow, or a percentage in a parent that
// sizes to its content) takes the height of its text wrapped at that width, whenever its width
// changes. (The layout measures a parent's content before it knows such a label's width.)
void list_label_fit_wrapped_height(TkObject* label);
void list_label_refit(TkObject* label);

// A toolkit label of `klass` (a class derived from the toolkit label) showing `text` in place.
TkObject* list_label_create(const TkClass* klass, TkObject* parent, const char* text);
// The class table of a list module's row, a plain toolkit object of `instance_type` that takes the
// focus (and edit mode where `is_editable`).
#define LIST_ROW_CLASS(variable, class_name, instance_type, is_editable) \
    const TkClass variable = {                                           \
        .name = class_name,                                              \
        .base = &tk_object_class,                                        \
        .constructor = nullptr,                                          \
        .destructor = nullptr,                                           \
        .event = nullptr,                                                \
        .width_default = 0,                                              \
        .height_default = 0,                                             \
        .instance_size = sizeof(instance_type),                          \
        .focusable = true,                                               \
        .editable = is_editable,                                         \
    }
