// The pieces the list modules share: rules, list and row set-up, focus sharing and key rules.
#include "gui_modules/list_module.h"

#include "dexi/core/check.h"
#include "gui_modules/module_theme.h"
#include "toolkit/label.h"

namespace {

// Supplies the steps from which a list module is put together: class rules taken from the theme, a
// list object, rows, and a focus group driven by keys. Rules are built once per theme and build
// function, then reused by later lists of that module. A row copies its focused state to its
// direct children, looked up at the time of the event, so children added after set-up are covered
// too. Wrapped labels work out their own height again whenever their size changes.
void share_focus(TkEvent* event) {
    TkObject* row = event->current;
    bool focused = event->code == TkEventFocused;
    for(uint32_t i = 0; i < tk_object_get_child_count(row); i++) {
        TkObject* child = tk_object_get_child(row, int32_t(i));
        if(focused) {
            tk_object_add_state(child, kTkStateFocused);
        } else {
            tk_object_clear_state(child, kTkStateFocused);
        }
    }
}

void refit_on_resize(TkEvent* event) {
    list_label_refit(event->current);
}

}  // namespace

ListRules* list_rules_get(Widget* parent, ListRulesBuild build) {
    dexi_check(parent && build);
    GuiTheme* theme = gui_theme_of_object(widget_get_object(parent));
    if(!theme) return nullptr;
    // The module's build function tells its block from the other modules' ones; the block is
    // built here and not through the theme's build call, which cannot carry `build` along.
    auto* rules = static_cast<ListRules*>(gui_theme_module_data(
        theme, reinterpret_cast<const void*>(build), sizeof(ListRules), [](GuiTheme*, void*) {}));
    // Null styles mark a block that has not been filled yet, which relies on new blocks arriving
    // zeroed, count included. The pointer is set before the build call because list_rules_add
    // looks styles up through it.
    if(!rules->styles) {
        rules->styles = list_styles_of(theme);
        build(rules);
        // Comes after the build call, since the theme is handed the count as it stands here.
        gui_theme_add_rules(theme, rules->rules, rules->count);
    }
    return rules;
}

void list_rules_add(ListRules* rules, const TkClass* klass, ListStyle style, TkSelector selector) {
    // With 39 rules the next one goes into slot 39 and the count becomes 40; one more add then
    // fails this check.
    dexi_check(rules && rules->count < kListRulesMax);
    rules->rules[rules->count++] = GuiThemeRule{klass, list_style(rules->styles, style), selector};
}

void list_rules_add_theme(ListRules* rules, const TkClass* klass, GuiThemeStyle style, TkSelector selector) {
    dexi_check(rules && rules->count < kListRulesMax);
    rules->rules[rules->count++] = GuiThemeRule{klass, list_theme_style(rules->styles, style), selector};
}

// The toolkit scrolls in one step (it has no scroll animation), so the focused row is in place at
// the next frame.
void list_setup(TkObject* list, bool snap_center) {
    tk_object_set_size(list, tk_percent(100), tk_percent(100));
    tk_object_set_style_number(list, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(list, TkStyleFlexFlow, TkFlexFlowColumn);
    // The cast needs an instance that begins with a Widget, so the list's class has to derive from
    // the widget class.
    widget_set_scrollbar_mode(reinterpret_cast<Widget*>(list), WidgetScrollBarModeAuto);
    if(snap_center) tk_object_add_flag(list, TkFlagSnapCenterY);
}

TkObject* list_create(const TkClass* klass, Widget* parent, ListRulesBuild build) {
    ListRules* rules = list_rules_get(parent, build);
    TkObject* list = tk_object_create(klass, widget_get_object(parent));
    // Without a GUI theme the rules are null, and the list is set up without centre snapping.
    list_setup(list, rules && rules->styles->front);
    return list;
}

TkGroup* list_group_create() {
    TkGroup* group = tk_group_create();
    tk_group_set_wrap(group, false);
    return group;
}

void list_group_delete(TkGroup** group) {
    tk_group_delete(*group);
    *group = nullptr;
}

void list_row_setup(TkObject* row) {
    tk_object_set_size(row, tk_percent(100), kTkSizeContent);
    tk_object_set_style_number(row, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(row, TkStyleFlexFlow, TkFlexFlowRow);
    tk_object_add_flag(row, TkFlagScrollOnFocus);
}

void list_row_share_focus(TkObject* row) {
    // One handler serves both events and tells them apart by the code.
    tk_object_add_event_callback(row, share_focus, TkEventFocused, nullptr);
    tk_object_add_event_callback(row, share_focus, TkEventDefocused, nullptr);
}

TkObject* list_row_create(const TkClass* klass, TkObject* list) {
    TkObject* row = tk_object_create(klass, list);
    list_row_setup(row);
    list_row_share_focus(row);
    return row;
}

bool list_keys_move(TkGroup* group, const InputEvent* event) {
    dexi_check(group && event);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyUp) {
        tk_group_focus_next(group);
        return true;
    }
    if(event->key == InputKeyDown) {
        tk_group_focus_previous(group);
        return true;
    }
    return false;
}

bool list_keys_is_select(const InputEvent* event) {
    return event->type == InputTypeShort && (event->key == InputKeyOk || event->key == InputKeyStart);
}

TkObject* list_label_create(const TkClass* klass, TkObject* parent, const char* text) {
    TkObject* label = tk_object_create(klass, parent);
    // The label shows the caller's characters in place, so they must stay valid for as long as it
    // shows them.
    tk_label_set_text_static(label, text);
    return label;
}

void list_label_fit_wrapped_height(TkObject* label) {
    dexi_check(label && tk_object_is_a(label, &tk_label_class));
    tk_label_set_long_mode(label, TkLabelLongWrap);
    tk_object_add_event_callback(label, refit_on_resize, TkEventSizeChanged, nullptr);
}

void list_label_refit(TkObject* label) {
    TkArea inner = tk_object_get_content_area(label);
    // A label that has no width yet cannot be wrapped; the size change that gives it one runs this
    // again.
    if(tk_area_width(inner) <= 0) return;
    // The width goes in as x and the label answers with its text height in y. A y still at -1
    // means no answer and leaves the height alone.
    TkPoint size{tk_area_width(inner), -1};
    tk_event_send(label, TkEventGetSelfSize, &size);
    TkArea outer = label->coords;
    // Adds back what lies between the outer and the content area: a text height of 24 with areas
    // of 15 and 12 gives 24 + 15 - 12 = 27.
    TkCoord height = size.y + tk_area_height(outer) - tk_area_height(inner);
    // Setting the height causes another size change and so another call. That call finds 24 + 27 -
    // 24 = 27, equal to the outer height, and stops; without the comparison the calls would keep
    // coming.
    if(size.y >= 0 && height != tk_area_height(outer)) tk_object_set_height(label, height);
}
