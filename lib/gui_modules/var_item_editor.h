// The editor at the right of a variable item: the value, its range and step, its text between two
// arrows, and the edit mode. Used by the variable item list only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui_modules/var_item_list.h"
#include "toolkit/object.h"

struct VarItemSelectorChoices {
    char** text;  // owned copies
    size_t count;
};

struct VarItemEditor {
    TkObject object;
    TkObject* arrow_left;
    TkObject* text;
    TkObject* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;  // owned copy or null
    VarItemSelectorChoices choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};

struct VarItem {
    TkObject object;
    TkObject* cursor;
    TkObject* label;
    VarItemEditor* editor;
};

// A row's editor of `type` over min … max by `step`, starting at min (range checks stop the system
// with their messages).
VarItemEditor* var_item_editor_alloc(VarItem* item, VarItemType type, int32_t min, int32_t max, int32_t step);
// Once, and not for a time box or a switch; null keeps none.
void var_item_editor_set_suffix(VarItemEditor* editor, const char* suffix);
// The choices' texts are copied.
void var_item_editor_set_choices(VarItemEditor* editor, const char* const text[], size_t count);
// Shows the value and disables an arrow at its end of the range.
void var_item_editor_update(VarItemEditor* editor);
// One step up or down within the range; true (after the change callback and the new text) when
// the value moved.
bool var_item_editor_increment(VarItemEditor* editor);
bool var_item_editor_decrement(VarItemEditor* editor);
// Edit mode: the editor takes the edited state and the row's cursor moves from the focused to the
// edited state while the row leaves the focused state; leaving undoes all three.
void var_item_editor_set_edit_mode(VarItemEditor* editor, bool editing);
