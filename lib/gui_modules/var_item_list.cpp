// The variable item list: rows in a focus group without wrap, the key rules of browsing and edit
// mode, and the operations on a row's value. At most one row is in edit mode (`edited`).
#include "gui_modules/var_item_list.h"

#include <algorithm>

#include "dexi/core/check.h"
#include "gui_modules/list_module.h"
#include "gui_modules/var_item_editor.h"
#include "toolkit/label.h"

// Builds rows of adjustable values and routes short key presses either to focus movement or to the
// row being edited. Each add function creates the row and its editor, adds what its type needs,
// and finishes by storing the callback, showing the value and joining the focus group. `edited` is
// the switch between the two input modes: selecting a row sets it, leaving edit mode clears it.
// Values set from code use the same editor but bypass the change callback.
struct VarItemList {
    Widget base;
    TkGroup* group;
    VarItemEditor* edited;  // the row in edit mode, or null while browsing
};

namespace {

constexpr const char* kCursorText = "▹";

void build_front_rules(ListRules* rules) {
    list_rules_add_theme(rules, &var_item_list_lvgl_class, GuiThemeStyleNormal);
    list_rules_add_theme(rules, &var_item_list_lvgl_class, GuiThemeStyleScrollbar, kTkPartScrollbar);
    list_rules_add_theme(rules, &var_item_lvgl_class, GuiThemeStyleNormal);
    list_rules_add_theme(rules, &var_item_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
    list_rules_add_theme(rules, &var_item_editor_lvgl_class, GuiThemeStyleNormal);
    list_rules_add_theme(rules, &var_item_editor_lvgl_class, GuiThemeStyleFocused, kTkStateEdited);
    list_rules_add(rules, &var_item_editor_lvgl_class, ListStyleVarItemEditor);
    // The cursor is transparent by default and gets another style in the focused and edited
    // states, the two that the editor swaps when edit mode starts or ends.
    list_rules_add_theme(rules, &var_item_cursor_lvgl_class, GuiThemeStyleTransparent);
    list_rules_add_theme(rules, &var_item_cursor_lvgl_class, GuiThemeStyleNormal, kTkStateEdited);
    list_rules_add_theme(rules, &var_item_cursor_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
    list_rules_add(rules, &var_item_cursor_lvgl_class, ListStyleSubmenuCursor);
    list_rules_add_theme(rules, &var_item_arrow_lvgl_class, GuiThemeStyleNormal, kTkStateDisabled);
}

void build_rules(ListRules* rules) {
    if(rules->styles->front) {
        build_front_rules(rules);
        return;
    }
    list_rules_add(rules, &var_item_list_lvgl_class, ListStyleMenu);
    list_rules_add_theme(rules, &var_item_list_lvgl_class, GuiThemeStyleScrollbar, kTkPartScrollbar);
    list_rules_add_theme(rules, &var_item_lvgl_class, GuiThemeStyleNormal);
    // The cursor has no state rules here. The row is inverted while focused and the editor while
    // edited, so starting an edit moves the inversion from the whole row to its value.
    list_rules_add_theme(rules, &var_item_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    list_rules_add(rules, &var_item_lvgl_class, ListStyleSubmenuItem);
    list_rules_add(rules, &var_item_editor_lvgl_class, ListStyleSubmenuItem);
    list_rules_add(rules, &var_item_editor_lvgl_class, ListStyleVarItemEditor);
    list_rules_add_theme(rules, &var_item_editor_lvgl_class, GuiThemeStyleInverted, kTkStateEdited);
    list_rules_add(rules, &var_item_cursor_lvgl_class, ListStyleSubmenuCursor);
    list_rules_add_theme(rules, &var_item_arrow_lvgl_class, GuiThemeStyleNormal, kTkStateDisabled);
    list_rules_add(rules, &var_item_arrow_lvgl_class, ListStyleMenuArrow);
    // The arrow style is registered for the disabled state as well as the plain one, alongside the
    // theme's rule for disabled arrows.
    list_rules_add(rules, &var_item_arrow_lvgl_class, ListStyleMenuArrow, kTkStateDisabled);
}

VarItemList* as_list(VarItemList* list) {
    dexi_check(list && tk_object_is_a(&list->base.object, &var_item_list_lvgl_class));
    return list;
}

VarItem* as_item(VarItem* item) {
    dexi_check(item && tk_object_is_a(&item->object, &var_item_lvgl_class));
    return item;
}

// Must be called with a row in edit mode, since `edited` is used unchecked. The pointer is saved
// before it is cleared, and the callback comes last, when the list is already browsing again. No
// path here restores an earlier value: steps made while editing stay.
void leave_edit_mode(VarItemList* list, bool report) {
    VarItemEditor* editor = list->edited;
    list->edited = nullptr;
    var_item_editor_set_edit_mode(editor, false);
    if(report && editor->callback) editor->callback(reinterpret_cast<VarItem*>(editor->object.parent), editor->context);
}

bool input_editing(VarItemList* list, const InputEvent* event) {
    switch(event->key) {
    // The result of the step is ignored, so the key counts as handled even when the value is
    // already at its end.
    case InputKeyUp: var_item_editor_increment(list->edited); return true;
    case InputKeyDown: var_item_editor_decrement(list->edited); return true;
    case InputKeyOk:
    case InputKeyStart: leave_edit_mode(list, false); return true;
    case InputKeyBack: leave_edit_mode(list, true); return true;
    // Other keys are reported as unhandled and the row stays in edit mode.
    default: return false;
    }
}

bool input(Widget* widget, const InputEvent* event) {
    auto* list = reinterpret_cast<VarItemList*>(widget);
    // Other event types are refused in both modes, so they neither move the focus nor step a
    // value.
    if(event->type != InputTypeShort) return false;
    // Editing is tested first; otherwise Up and Down would move the focus instead of stepping the
    // value.
    if(list->edited) return input_editing(list, event);
    if(list_keys_move(list->group, event)) return true;
    if(!list_keys_is_select(event)) return false;
    // The cast holds because only rows are added to this group. An empty list has no focused row,
    // yet the select key still counts as handled.
    if(auto* item = reinterpret_cast<VarItem*>(tk_group_get_focused(list->group))) {
        list->edited = item->editor;
        var_item_editor_set_edit_mode(item->editor, true);
    }
    return true;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* list = reinterpret_cast<VarItemList*>(object);
    list->group = list_group_create();
    // This hook is how key events reach the list.
    list->base.input_feed_callback = input;
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* list = reinterpret_cast<VarItemList*>(object);
    list_group_delete(&list->group);
    list->edited = nullptr;
}

// Creates the parts common to all types, but leaves the row outside the focus group and its value
// text unset. `finish_row` must follow, after any suffix and choices are in place.
VarItem* add_row(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max, int32_t step) {
    dexi_check(label);
    TkObject* row = list_row_create(&var_item_lvgl_class, &as_list(list)->base.object);
    auto* item = reinterpret_cast<VarItem*>(row);
    item->cursor = tk_object_create(&var_item_cursor_lvgl_class, row);
    tk_label_set_text_static(item->cursor, kCursorText);
    item->label = tk_label_create(row);
    tk_label_set_text(item->label, label);
    // The label takes the spare width, which pushes the editor to the right edge of the row.
    tk_object_set_style_number(item->label, TkStyleFlexGrow, 1);
    list_label_fit_wrapped_height(item->label);
    item->editor = var_item_editor_alloc(item, type, min, max, step);
    return item;
}

// The row joins the focus group once its editor is complete, so its first focus finds it whole.
VarItem* finish_row(VarItemList* list, VarItem* item, VarItemChangeCallback callback, void* context) {
    item->editor->callback = callback;
    item->editor->context = context;
    // The refresh does not call the callback, so adding a row reports no change. For a selector it
    // reads the choice text, which is why the choices are set before this point.
    var_item_editor_update(item->editor);
    tk_group_add_object(list->group, &item->object);
    return item;
}

}  // namespace

MODULE_CLASS(var_item_list_lvgl_class, "var_item_list", VarItemList, constructor, destructor);
LIST_ROW_CLASS(var_item_lvgl_class, "var_item", VarItem, true);

MODULE_PART_CLASS(var_item_cursor_lvgl_class, "var_item_cursor", tk_label_class);
MODULE_PART_CLASS(var_item_arrow_lvgl_class, "var_item_arrow", tk_label_class);

VarItemList* var_item_list_alloc(Widget* parent) {
    // The rule builder is passed along with the class, so the list's styles are set up as part of
    // its creation.
    return reinterpret_cast<VarItemList*>(list_create(&var_item_list_lvgl_class, parent, build_rules));
}

void var_item_list_free(VarItemList* list) {
    tk_object_delete(&as_list(list)->base.object);
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &as_list(list)->base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_row(list, label, VarItemTypeSpinbox, min, max, step);
    // Comes before `finish_row` so that the first text shown already carries the suffix.
    var_item_editor_set_suffix(item->editor, suffix);
    return finish_row(list, item, callback, context);
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_row(list, label, VarItemTypeTimebox, min_mn, max_mn, step_mn);
    return finish_row(list, item, callback, context);
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const choice_text[], size_t choice_count,
                                    VarItemChangeCallback callback, void* context) {
    // A count of zero must stop here, because the unsigned `choice_count - 1` below would wrap
    // round. Three choices give the range 0 to 2.
    dexi_check(choice_text && choice_count > 0);
    VarItem* item = add_row(list, label, VarItemTypeSelector, 0, int32_t(choice_count - 1), 1);
    var_item_editor_set_suffix(item->editor, suffix);
    var_item_editor_set_choices(item->editor, choice_text, choice_count);
    return finish_row(list, item, callback, context);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue choices[], size_t choice_count,
                                              VarItemChangeCallback callback, void* context) {
    dexi_check(choices && choice_count > 0);
    VarItem* item = add_row(list, label, VarItemTypeSelector, 0, int32_t(choice_count - 1), 1);
    var_item_editor_set_suffix(item->editor, suffix);
    // The editor copies the keys; the pointer table is needed only for that moment.
    auto** keys = static_cast<const char**>(calloc(choice_count, sizeof(char*)));
    // Only the keys are handed over. The numbers paired with them are not kept, so the caller
    // needs the same table again to select by value.
    for(size_t i = 0; i < choice_count; i++) keys[i] = choices[i].key;
    var_item_editor_set_choices(item->editor, keys, choice_count);
    free(keys);
    return finish_row(list, item, callback, context);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context) {
    // With a range of 0 to 1 and step 1, Up turns the switch on and Down turns it off; neither key
    // toggles.
    VarItem* item = add_row(list, label, VarItemTypeSwitch, 0, 1, 1);
    return finish_row(list, item, callback, context);
}

void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = as_item(item)->editor;
    // In a range of 0 to 10, 12 becomes 10. The value is not rounded to the step, so 7 stays 7
    // with step 5 and the next key press brings it to a multiple.
    value = std::clamp(value, editor->min, editor->max);
    // Compared after clamping, so an out-of-range request at the matching end does no work either.
    if(value == editor->value) return;
    editor->value = value;
    var_item_editor_update(editor);
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue choices[], int32_t value) {
    dexi_check(choices);
    VarItemEditor* editor = as_item(item)->editor;
    // Starting from the last index supplies the fallback. With values 10, 20 and 30, asking for 20
    // selects index 1 and asking for 25 selects index 2. The table must have an entry for every
    // index up to `max`, or the loop reads past it.
    int32_t index = editor->max;
    for(int32_t i = editor->min; i <= editor->max; i++) {
        if(choices[i].value != value) continue;
        index = i;
        break;
    }
    var_item_set_value(item, index);
}

int32_t var_item_get_value(VarItem* item) {
    // For a selector this is the index, also when it was filled from key and value pairs; for a
    // time box it is the total in minutes.
    return as_item(item)->editor->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = as_item(item)->editor;
    // The whole set is replaced, so both flags must be passed together to mark both ends. The
    // refresh is called directly because `var_item_set_value` returns early when the value is
    // unchanged.
    editor->flags = flags;
    var_item_editor_update(editor);
}
