// Focus groups: an ordered list of objects of which at most one has the focus. Moving the focus
// sends Defocused and Focused, sets the focused state, and scrolls the newly focused object into
// view when it has the scroll-on-focus flag. The edit state goes to the focused object.
#pragma once

#include <cstdint>

#include "toolkit/object.h"

struct TkGroup {
    TkObject** objects;
    uint16_t count;
    uint16_t capacity;
    int32_t focused;  // index, -1 for none
    bool wrap;
    bool editing;
};

TkGroup* tk_group_create(void);
// The objects stay; they leave the group.
void tk_group_delete(TkGroup* group);
// The first object added takes the focus.
void tk_group_add_object(TkGroup* group, TkObject* object);
void tk_group_remove_object(TkObject* object);
void tk_group_set_wrap(TkGroup* group, bool wrap);
// False when the focus did not move (an end without wrap, or an empty group).
bool tk_group_focus_next(TkGroup* group);
bool tk_group_focus_previous(TkGroup* group);
void tk_group_focus_object(TkObject* object);
TkObject* tk_group_get_focused(const TkGroup* group);
int32_t tk_group_get_focused_index(const TkGroup* group);
uint32_t tk_group_get_object_count(const TkGroup* group);
void tk_group_set_editing(TkGroup* group, bool editing);
bool tk_group_get_editing(const TkGroup* group);
