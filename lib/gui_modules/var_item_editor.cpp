// The variable item's editor: range rules, stepping, the value text and the edit mode's states.
//
// Stepping keeps values inside min … max: a value on the step grid (a multiple of the step) moves
// by exactly one step; a value off it (a range whose min is off the grid, or a value set from
// outside) moves to the neighbouring multiple of the step in the key's direction; either result is
// held to the range, so a range whose ends are off the grid still reaches both ends and never
// goes past them.
#include "gui_modules/var_item_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/display.h"
#include "toolkit/font.h"
#include "toolkit/label.h"

namespace {

// Keeps one row's value and turns it into label text, arrow states and change callbacks. A step
// computes the new value, stores it, runs the callback and then refreshes the text and the arrows.
// Setup has an order: the editor is created as a child of its row, a selector then receives its
// choices, and the first refresh comes after that. Edit mode changes object states here, while the
// list decides which keys reach the editor.
constexpr size_t kValueTextSize = 64;
constexpr const char* kInfinity = "∞";

// Where the display's normal font is the tiny 5×8 one (the front matrix), the arrows are the small
// triangles it carries; elsewhere plain angle brackets read better.
struct ArrowTexts {
    const char* left;
    const char* right;
};
constexpr ArrowTexts kTinyFontArrows = {"◃", "▹"};
constexpr ArrowTexts kPlainArrows = {"<", ">"};

// The length includes the terminating zero, so one `memcpy` copies a complete string. The caller
// owns the result; the destructor frees the copies the editor keeps.
char* copy_text(const char* text) {
    size_t length = strlen(text) + 1;
    auto* copy = static_cast<char*>(malloc(length));
    memcpy(copy, text, length);
    return copy;
}

VarItem* item_of(VarItemEditor* editor) {
    // Valid because the editor is created directly under its row and `object` is the first member
    // of `VarItem`. Putting a container between the two would break this cast.
    return reinterpret_cast<VarItem*>(editor->object.parent);
}

void set_disabled(TkObject* arrow, bool disabled) {
    if(disabled) {
        tk_object_add_state(arrow, kTkStateDisabled);
    } else {
        tk_object_clear_state(arrow, kTkStateDisabled);
    }
}

void format_value(const VarItemEditor* editor, char* text) {
    long value = editor->value;
    // Tested before the type, so a flagged end shows the sign alone, without suffix, unit or
    // choice text.
    if((editor->value == editor->min && (editor->flags & VarItemFlagMinIsInf)) ||
       (editor->value == editor->max && (editor->flags & VarItemFlagMaxIsInf))) {
        snprintf(text, kValueTextSize, "%s", kInfinity);
        return;
    }
    switch(editor->type) {
    case VarItemTypeSpinbox:
        if(editor->suffix) {
            snprintf(text, kValueTextSize, "%ld %s", value, editor->suffix);
        } else {
            snprintf(text, kValueTextSize, "%ld", value);
        }
        return;
    case VarItemTypeTimebox: {
        // Whole hours and the rest are split so that 45 gives "45 m", 60 gives "1 h" and 65 gives
        // "1:05", the last padded to two digits. Zero has no hours and reads "0 m".
        long hours = value / 60;
        long minutes = value % 60;
        if(hours == 0) {
            snprintf(text, kValueTextSize, "%ld m", minutes);
        } else if(minutes == 0) {
            snprintf(text, kValueTextSize, "%ld h", hours);
        } else {
            snprintf(text, kValueTextSize, "%ld:%02ld", hours, minutes);
        }
        return;
    }
    case VarItemTypeSelector: {
        // The value is used as an array index. With no choices set the count is zero and every
        // index fails, so a selector must get its choices before its first refresh.
        dexi_check(editor->value >= 0 && size_t(editor->value) < editor->choices.count);
        const char* choice = editor->choices.text[editor->value];
        if(editor->suffix) {
            snprintf(text, kValueTextSize, "%s %s", choice, editor->suffix);
        } else {
            snprintf(text, kValueTextSize, "%s", choice);
        }
        return;
    }
    case VarItemTypeSwitch: snprintf(text, kValueTextSize, "%s", editor->value ? "On" : "Off"); return;
    }
    // Reached only when the type is none of the four handled above.
    dexi_check(false);
}

void changed(VarItemEditor* editor) {
    // The callback runs before the refresh and already reads the new value. If it sets another
    // value, the refresh shows that one. The editor is used again afterwards, so the callback must
    // leave the row alive.
    if(editor->callback) editor->callback(item_of(editor), editor->context);
    var_item_editor_update(editor);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* editor = reinterpret_cast<VarItemEditor*>(object);
    tk_object_set_size(object, kTkSizeContent, kTkSizeContent);
    tk_object_set_style_number(object, TkStyleLayout, TkLayoutFlex);
    tk_object_set_style_number(object, TkStyleFlexFlow, TkFlexFlowRow);
    tk_object_set_style_number(object, TkStyleFlexCrossPlace, TkFlexAlignCenter);
    // An object without a display gets the plain arrows.
    bool tiny = object->display && tk_display_get_font(object->display) == &tk_font_tiny_5_8;
    const ArrowTexts& arrows = tiny ? kTinyFontArrows : kPlainArrows;
    // The flex row places children in creation order, which puts the text between the two arrows.
    editor->arrow_left = tk_object_create(&var_item_arrow_lvgl_class, object);
    tk_label_set_text_static(editor->arrow_left, arrows.left);
    editor->text = tk_label_create(object);
    editor->arrow_right = tk_object_create(&var_item_arrow_lvgl_class, object);
    tk_label_set_text_static(editor->arrow_right, arrows.right);
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* editor = reinterpret_cast<VarItemEditor*>(object);
    free(editor->suffix);
    // The count bounds the loop, so an editor that never received choices frees no texts, and
    // `free` accepts the null suffix and table.
    for(size_t i = 0; i < editor->choices.count; i++) free(editor->choices.text[i]);
    free(editor->choices.text);
    editor->suffix = nullptr;
    editor->choices = {};
}

}  // namespace

const TkClass var_item_editor_lvgl_class = {
    .name = "var_item_editor",
    .base = &tk_object_class,
    .constructor = constructor,
    .destructor = destructor,
    .event = nullptr,
    .width_default = 0,
    .height_default = 0,
    .instance_size = sizeof(VarItemEditor),
    .focusable = false,
    .editable = false,
};

VarItemEditor* var_item_editor_alloc(VarItem* item, VarItemType type, int32_t min, int32_t max, int32_t step) {
    dexi_check(item && step > 0);
    if(max < min) dexi_crash("Range error: min > max");
    // The subtraction is done in 64 bits because a range such as -2000000000 to 2000000000 does
    // not fit in 32. A range of 5 to 20 by 5 passes with remainder 0; 0 to 10 by 3 leaves 1 and
    // stops.
    if((int64_t(max) - min) % step != 0) dexi_crash("Step error: range must be evenly divisible");
    auto* editor = reinterpret_cast<VarItemEditor*>(tk_object_create(&var_item_editor_lvgl_class, &item->object));
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    // Flags, suffix, choices and callback are not set here or in the constructor, so the code
    // relies on new objects being zeroed.
    editor->value = min;
    return editor;
}

void var_item_editor_set_suffix(VarItemEditor* editor, const char* suffix) {
    dexi_check(editor && !editor->suffix);
    // Null leaves before the type check, so it is accepted for every type.
    if(!suffix) return;
    dexi_check(editor->type != VarItemTypeTimebox && editor->type != VarItemTypeSwitch);
    editor->suffix = copy_text(suffix);
}

void var_item_editor_set_choices(VarItemEditor* editor, const char* const text[], size_t count) {
    dexi_check(editor && text && count && !editor->choices.text);
    editor->choices.text = static_cast<char**>(calloc(count, sizeof(char*)));
    for(size_t i = 0; i < count; i++) {
        dexi_check(text[i]);
        editor->choices.text[i] = copy_text(text[i]);
    }
    // Stored after all the copies are made, so the count never covers an empty slot.
    editor->choices.count = count;
}

void var_item_editor_update(VarItemEditor* editor) {
    dexi_check(editor);
    char text[kValueTextSize];
    format_value(editor, text);
    tk_label_set_text(editor->text, text);
    set_disabled(editor->arrow_left, editor->value <= editor->min);
    set_disabled(editor->arrow_right, editor->value >= editor->max);
}

bool var_item_editor_increment(VarItemEditor* editor) {
    dexi_check(editor);
    if(editor->value >= editor->max) return false;
    int64_t value = editor->value;
    int64_t remainder = value % editor->step;  // with the sign of the value
    // With step 5, 7 has remainder 2 and goes to 10, while -7 has remainder -2 and first gives 0,
    // which the next line corrects to -5. In a range of 1 to 11 the values run 1, 5, 10, 11. The
    // 64-bit sum cannot overflow near the 32-bit limit.
    int64_t next = value + editor->step - remainder;
    if(remainder < 0) next -= editor->step;  // below zero the next multiple up is nearer
    editor->value = int32_t(std::clamp<int64_t>(next, editor->min, editor->max));
    changed(editor);
    return true;
}

bool var_item_editor_decrement(VarItemEditor* editor) {
    dexi_check(editor);
    if(editor->value <= editor->min) return false;
    int64_t value = editor->value;
    int64_t remainder = value % editor->step;
    // With step 5, 10 goes to 5 and 7 drops its remainder to reach 5. For -7, dropping the
    // remainder gives -5, which lies above it, so one more step down gives -10.
    int64_t previous = remainder == 0 ? value - editor->step : value - remainder;
    if(remainder < 0) previous -= editor->step;
    editor->value = int32_t(std::clamp<int64_t>(previous, editor->min, editor->max));
    changed(editor);
    return true;
}

void var_item_editor_set_edit_mode(VarItemEditor* editor, bool editing) {
    dexi_check(editor);
    VarItem* item = item_of(editor);
    if(editing) {
        tk_object_add_state(&editor->object, kTkStateEdited);
        // Only the state bits change; the focus group is not told. The row therefore remains the
        // group's focused object and can be selected again after editing.
        tk_object_clear_state(&item->object, kTkStateFocused);
        tk_object_clear_state(item->cursor, kTkStateFocused);
        tk_object_add_state(item->cursor, kTkStateEdited);
    } else {
        tk_object_clear_state(&editor->object, kTkStateEdited);
        tk_object_add_state(&item->object, kTkStateFocused);
        tk_object_clear_state(item->cursor, kTkStateEdited);
        tk_object_add_state(item->cursor, kTkStateFocused);
    }
}
