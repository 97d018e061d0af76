// The dialog: the theme decides its flow (a column on the back display, a row on the front), and
// the text and options containers are laid out to suit it once the theme has been applied.
#include "gui_modules/dialog.h"

#include "dexi/core/check.h"
#include "gui_modules/list_module.h"
#include "toolkit/display.h"
#include "toolkit/font.h"
#include "toolkit/label.h"

// Builds a two-answer question as a tree of objects: a text container with a main and a sub label,
// and an options container with two rows. dialog_alloc first gets the style rules for the parent,
// then creates the object, whose constructor builds the tree, and last reads the resulting styles
// to lay out the containers. Key events reach input, which moves the focus within options_group or
// hands the focused row's index to the callback. The selection is not stored in the dialog; it is
// the group's focus.
struct Dialog {
    // Must stay the first member: input casts the Widget, and the constructor the TkObject,
    // straight to a Dialog.
    Widget base;
    TkObject* text_cont;
    TkObject* text_main;
    TkObject* text_sub;
    TkObject* options_cont;
    // Holds the two option rows; created in the constructor and deleted in the destructor.
    TkGroup* options_group;
    DialogCallback callback;
    void* context;
};

// One answer row. The object comes first because the row's TkObject is cast to this type; index is
// the number passed to the callback.
struct DialogOption {
    TkObject object;
    TkObject* label;
    TkObject* arrow;
    uint8_t index;
};

namespace {

constexpr uint8_t kOptionCount = 2;
constexpr const char* kCursorText = "▶";

// Fills one of two rule sets, depending on whether the styles are for the front display. Rules
// given kTkStateFocused style the focused option: on the front the cursor is transparent until
// then, on the back the focused row is inverted.
void build_rules(ListRules* rules) {
    if(rules->styles->front) {
        list_rules_add_theme(rules, &dialog_lvgl_class, GuiThemeStyleNormal);
        list_rules_add(rules, &dialog_lvgl_class, ListStyleDialog);
        list_rules_add_theme(rules, &dialog_text_lvgl_class, GuiThemeStyleFocused);
        list_rules_add(rules, &dialog_text_lvgl_class, ListStyleDialogText);
        list_rules_add_theme(rules, &dialog_text_sub_lvgl_class, GuiThemeStyleNormal);
        list_rules_add(rules, &dialog_text_sub_lvgl_class, ListStyleDialogText);
        list_rules_add_theme(rules, &dialog_option_lvgl_class, GuiThemeStyleNormal);
        list_rules_add_theme(rules, &dialog_option_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
        list_rules_add_theme(rules, &dialog_cursor_lvgl_class, GuiThemeStyleTransparent);
        list_rules_add_theme(rules, &dialog_cursor_lvgl_class, GuiThemeStyleFocused, kTkStateFocused);
        list_rules_add(rules, &dialog_cursor_lvgl_class, ListStyleSubmenuCursor);
        return;
    }
    list_rules_add(rules, &dialog_lvgl_class, ListStyleDialog);
    list_rules_add_theme(rules, &dialog_text_lvgl_class, GuiThemeStyleNormal);
    list_rules_add_theme(rules, &dialog_text_lvgl_class, GuiThemeStyleFocused);
    list_rules_add(rules, &dialog_text_lvgl_class, ListStyleDialogTextMain);
    list_rules_add_theme(rules, &dialog_text_sub_lvgl_class, GuiThemeStyleNormal);
    list_rules_add(rules, &dialog_text_sub_lvgl_class, ListStyleDialogTextSub);
    list_rules_add_theme(rules, &dialog_option_lvgl_class, GuiThemeStyleNormal);
    list_rules_add_theme(rules, &dialog_option_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    list_rules_add(rules, &dialog_option_lvgl_class, ListStyleSubmenuItem);
    list_rules_add(rules, &dialog_option_lvgl_class, ListStyleDialogOption);
    list_rules_add(rules, &dialog_cursor_lvgl_class, ListStyleSubmenuCursor);
    list_rules_add_theme(rules, &dialog_cursor_lvgl_class, GuiThemeStyleInverted, kTkStateFocused);
    list_rules_add(rules, &dialog_cursor_lvgl_class, ListStyleDialogCursor, kTkStateFocused);
}

Dialog* as_dialog(Dialog* dialog) {
    dexi_check(dialog && tk_object_is_a(&dialog->base.object, &dialog_lvgl_class));
    return dialog;
}

// Relies on the options container having only the option rows as children, created in index order.
// Another child placed before them would shift the result.
DialogOption* option_at(Dialog* dialog, uint8_t index) {
    return reinterpret_cast<DialogOption*>(tk_object_get_child(dialog->options_cont, index));
}

// Returns true when the event was used. A select key counts as used even when no callback is set;
// keys that neither move nor select are left to the caller.
bool input(Widget* widget, const InputEvent* event) {
    auto* dialog = reinterpret_cast<Dialog*>(widget);
    if(list_keys_move(dialog->options_group, event)) return true;
    if(!list_keys_is_select(event)) return false;
    auto* option = reinterpret_cast<DialogOption*>(tk_group_get_focused(dialog->options_group));
    if(option && dialog->callback) dialog->callback(option->index, dialog->context);
    return true;
}

// The flow is left open here: the options get theirs in the constructor, the text in
// lay_out_for_flow.
TkObject* plain_container(TkObject* parent) {
    TkObject* container = tk_object_create_plain(parent);
    tk_object_set_scrollbar_mode(container, TkScrollbarOff);
    tk_object_set_style_number(container, TkStyleLayout, TkLayoutFlex);
    return container;
}

void add_option(Dialog* dialog, uint8_t index) {
    TkObject* row = tk_object_create(&dialog_option_lvgl_class, dialog->options_cont);
    auto* option = reinterpret_cast<DialogOption*>(row);
    option->index = index;
    tk_object_set_style_number(row, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(row, TkStyleFlexFlow, TkFlexFlowRow);
    tk_object_set_scrollbar_mode(row, TkScrollbarOff);
    // Only the row joins the group, yet its cursor and label have colours tied to the focused
    // state, so the row's focus has to reach them.
    list_row_share_focus(row);
    // Created before the label, so the row flow puts the cursor in front of the text.
    option->arrow = list_label_create(&dialog_cursor_lvgl_class, row, kCursorText);
    option->label = tk_label_create(row);
    tk_label_set_long_mode(option->label, TkLabelLongScrollCircular);
    tk_group_add_object(dialog->options_group, row);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* dialog = reinterpret_cast<Dialog*>(object);
    tk_object_set_size(object, tk_percent(100), tk_percent(100));
    dialog->text_cont = plain_container(object);
    dialog->text_main = tk_object_create(&dialog_text_lvgl_class, dialog->text_cont);
    tk_label_set_text(dialog->text_main, "");
    list_label_fit_wrapped_height(dialog->text_main);
    dialog->text_sub = tk_object_create(&dialog_text_sub_lvgl_class, dialog->text_cont);
    tk_label_set_text(dialog->text_sub, "");
    tk_label_set_long_mode(dialog->text_sub, TkLabelLongDots);
    // Hidden until dialog_set_text_sub supplies a text, so an unused sub-text takes no room.
    tk_object_add_flag(dialog->text_sub, TkFlagHidden);
    dialog->options_cont = plain_container(object);
    tk_object_set_style_number(dialog->options_cont, TkStyleFlexFlow, TkFlexFlowColumn);
    // Must exist before the rows are added, as add_option puts each row into it.
    dialog->options_group = list_group_create();
    for(uint8_t i = 0; i < kOptionCount; i++) add_option(dialog, i);
    dialog->base.input_feed_callback = input;
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* dialog = reinterpret_cast<Dialog*>(object);
    list_group_delete(&dialog->options_group);
}

// The containers follow the flow the theme gave the dialog.
void lay_out_for_flow(Dialog* dialog) {
    TkObject* text = dialog->text_cont;
    TkObject* options = dialog->options_cont;
    // The flow counts only under a flex layout; with any other layout the dialog is treated as a
    // row.
    bool column = tk_object_get_style_number(&dialog->base.object, TkStyleLayout) == TkLayoutFlex &&
                  tk_object_get_style_number(&dialog->base.object, TkStyleFlexFlow) == TkFlexFlowColumn;
    if(column) {
        tk_object_set_style_number(text, TkStyleFlexFlow, TkFlexFlowRow);
        tk_object_set_style_number(text, TkStyleFlexMainPlace, TkFlexAlignStart);
        tk_object_set_style_number(text, TkStyleFlexCrossPlace, TkFlexAlignStart);
        tk_object_set_style_number(text, TkStyleFlexTrackPlace, TkFlexAlignStart);
        tk_object_set_size(text, tk_percent(100), kTkSizeContent);
        tk_object_set_size(options, tk_percent(100), kTkSizeContent);
        // A long answer scrolls within its full-width option.
        for(uint8_t i = 0; i < kOptionCount; i++) {
            tk_object_set_style_number(option_at(dialog, i)->label, TkStyleMaxWidth, tk_percent(100));
        }
    } else {
        // In a row the text takes what the options leave: a full-width text would push them off
        // the display.
        tk_object_set_style_number(text, TkStyleFlexFlow, TkFlexFlowColumn);
        tk_object_set_style_number(text, TkStyleFlexMainPlace, TkFlexAlignCenter);
        tk_object_set_style_number(text, TkStyleFlexGrow, 1);
        tk_object_set_size(text, kTkSizeContent, tk_percent(100));
        tk_object_set_size(options, kTkSizeContent, kTkSizeContent);
    }
    // One line of the sub-text's font at most.
    const TkFont* font = tk_object_get_style_font(dialog->text_sub);
    // Together with the dots mode set in the constructor, this cuts a long sub-text short instead
    // of wrapping it. The height is read once, when the dialog is allocated.
    if(font) tk_object_set_style_number(dialog->text_sub, TkStyleMaxHeight, font->line_height);
}

// The order matters: the text is stored, the layout is brought up to date if the label has a
// display, and only then is the height refitted. Only the main text comes this way, since the
// sub-text is limited to one line.
void set_label_text(TkObject* label, const char* text) {
    dexi_check(text);
    tk_label_set_text(label, text);
    // A new text may wrap to another number of lines at the same width.
    if(label->display) tk_display_update_layout(label->display);
    list_label_refit(label);
}

}  // namespace

MODULE_CLASS(dialog_lvgl_class, "dialog", Dialog, constructor, destructor);
LIST_ROW_CLASS(dialog_option_lvgl_class, "dialog_option", DialogOption, false);

// Separate classes over the plain label, so that build_rules can style each role by its class.
MODULE_PART_CLASS(dialog_text_lvgl_class, "dialog_text", tk_label_class);
MODULE_PART_CLASS(dialog_text_sub_lvgl_class, "dialog_text_sub", tk_label_class);
MODULE_PART_CLASS(dialog_cursor_lvgl_class, "dialog_cursor", tk_label_class);

Dialog* dialog_alloc(Widget* parent) {
    list_rules_get(parent, build_rules);
    auto* dialog = reinterpret_cast<Dialog*>(tk_object_create(&dialog_lvgl_class, widget_get_object(parent)));
    tk_object_set_scrollbar_mode(&dialog->base.object, TkScrollbarOff);
    // Has to follow the creation: it reads the flow from the dialog's styles and reaches into the
    // rows that the constructor built.
    lay_out_for_flow(dialog);
    return dialog;
}

void dialog_free(Dialog* dialog) {
    tk_object_delete(&as_dialog(dialog)->base.object);
}

Widget* dialog_get_base(Dialog* dialog) {
    return &as_dialog(dialog)->base;
}

void dialog_set_text(Dialog* dialog, const char* text) {
    set_label_text(as_dialog(dialog)->text_main, text);
}

void dialog_set_text_sub(Dialog* dialog, const char* text) {
    TkObject* sub = as_dialog(dialog)->text_sub;
    if(!text) {
        // The old text stays in the label; a later call with a text replaces it and shows the
        // label again.
        tk_object_add_flag(sub, TkFlagHidden);
        return;
    }
    tk_label_set_text(sub, text);
    tk_object_clear_flag(sub, TkFlagHidden);
}

void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1) {
    // Both texts are checked before either label changes.
    dexi_check(text_0 && text_1);
    tk_label_set_text(option_at(as_dialog(dialog), 0)->label, text_0);
    tk_label_set_text(option_at(dialog, 1)->label, text_1);
}

void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1) {
    const Color colors[kOptionCount] = {color_0, color_1};
    for(uint8_t i = 0; i < kOptionCount; i++) {
        DialogOption* option = option_at(as_dialog(dialog), i);
        // TkColor is filled in blue, green, red order, so pure red (255, 0, 0) becomes {0, 0,
        // 255}. The alpha byte is not used.
        TkColor color{colors[i].b, colors[i].g, colors[i].r};
        tk_object_set_style_color(option->label, TkStyleTextColor, color, kTkStateFocused);
        tk_object_set_style_color(option->arrow, TkStyleTextColor, color, kTkStateFocused);
    }
}

void dialog_select_option(Dialog* dialog, uint8_t index) {
    dexi_check(index < kOptionCount);
    // input reads this same focus, so a select key pressed next reports this index.
    tk_group_focus_object(&option_at(as_dialog(dialog), index)->object);
}

void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    as_dialog(dialog)->callback = callback;
    dialog->context = context;
}
