// Focus groups.
#include "toolkit/group.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"

namespace {

// Moves the focus in a fixed order: the old object loses its states and hears Defocused, then the
// new one gets its states, is scrolled into view and hears Focused. Moving to the index already
// focused does nothing and sends no events.
void move_focus(TkGroup* group, int32_t index) {
    if(index == group->focused) return;
    if(group->focused >= 0) {
        TkObject* old = group->objects[group->focused];
        tk_object_clear_state(old, kTkStateFocused | kTkStateEdited);
        // Cleared before the event, so a Defocused handler that asks for the focused object gets
        // null.
        group->focused = -1;
        tk_event_send(old, TkEventDefocused, nullptr);
    }
    group->focused = index;
    if(index < 0) return;
    TkObject* object = group->objects[index];
    // While the group is editing, the edit state travels with the focus.
    tk_object_add_state(object, group->editing ? kTkStateFocused | kTkStateEdited : kTkStateFocused);
    if(object->flags & TkFlagScrollOnFocus) tk_object_scroll_to_view(object);
    tk_event_send(object, TkEventFocused, nullptr);
}

bool step(TkGroup* group, int32_t direction) {
    if(group->count == 0) return false;
    int32_t index = group->focused + direction;
    // With nothing focused, next enters at the first object and previous at the last.
    if(group->focused < 0) index = direction > 0 ? 0 : group->count - 1;
    if(index < 0 || index >= group->count) {
        if(!group->wrap) return false;
        // The count is added first because the remainder of a negative number is negative in C++.
        // With three objects, 3 becomes 0 and -1 becomes 2.
        index = (index + group->count) % group->count;
    }
    // In a group of one, wrapping lands on the same object, which counts as no move.
    if(index == group->focused) return false;
    move_focus(group, index);
    return true;
}

}  // namespace

TkGroup* tk_group_create(void) {
    auto* group = static_cast<TkGroup*>(calloc(1, sizeof(TkGroup)));
    // calloc leaves 0 here, which would name the first object as focused.
    group->focused = -1;
    group->wrap = true;
    return group;
}

void tk_group_delete(TkGroup* group) {
    dexi_check(group);
    // The objects outlive the group, so their back pointers must not keep pointing at freed
    // memory.
    for(uint16_t i = 0; i < group->count; i++) group->objects[i]->group = nullptr;
    free(group->objects);
    free(group);
}

void tk_group_add_object(TkGroup* group, TkObject* object) {
    // An object belongs to one group at most and has to leave it before joining another.
    dexi_check(group && object && !object->group);
    if(group->count == group->capacity) {
        // Capacity starts at 4 and doubles from there: 4, 8, 16.
        uint16_t capacity = group->capacity ? group->capacity * 2 : 4;
        auto** objects = static_cast<TkObject**>(calloc(capacity, sizeof(TkObject*)));
        if(group->count) memcpy(objects, group->objects, group->count * sizeof(TkObject*));
        free(group->objects);
        group->objects = objects;
        group->capacity = capacity;
    }
    group->objects[group->count++] = object;
    object->group = group;
    // This also holds for an object added after the group has been emptied.
    if(group->focused < 0) move_focus(group, group->count - 1);
}

void tk_group_remove_object(TkObject* object) {
    dexi_check(object);
    TkGroup* group = object->group;
    if(!group) return;
    int32_t index = -1;
    for(uint16_t i = 0; i < group->count; i++) {
        if(group->objects[i] == object) index = i;
    }
    dexi_check(index >= 0);
    bool was_focused = index == group->focused;
    if(was_focused) {
        tk_object_clear_state(object, kTkStateFocused | kTkStateEdited);
        // With the focus already at -1, the move_focus call below skips its defocus half, which
        // would otherwise look up an index that has shifted.
        group->focused = -1;
    } else if(index < group->focused) {
        // The focused object slides down one place with the rest: with focus at 3, removing index
        // 1 leaves it at 2. The focus itself does not move, so no events are sent.
        group->focused--;
    }
    memmove(group->objects + index, group->objects + index + 1,
            (group->count - index - 1) * sizeof(TkObject*));
    group->count--;
    object->group = nullptr;
    // After the shift the same index holds the following object. If the last one was removed, the
    // new last takes the focus: removing index 2 of three focuses index 1.
    if(was_focused && group->count) move_focus(group, index < group->count ? index : group->count - 1);
}

void tk_group_set_wrap(TkGroup* group, bool wrap) {
    dexi_check(group);
    group->wrap = wrap;
}

bool tk_group_focus_next(TkGroup* group) {
    dexi_check(group);
    return step(group, 1);
}

bool tk_group_focus_previous(TkGroup* group) {
    dexi_check(group);
    return step(group, -1);
}

void tk_group_focus_object(TkObject* object) {
    dexi_check(object && object->group);
    TkGroup* group = object->group;
    for(uint16_t i = 0; i < group->count; i++) {
        if(group->objects[i] == object) move_focus(group, i);
    }
}

TkObject* tk_group_get_focused(const TkGroup* group) {
    dexi_check(group);
    return group->focused >= 0 ? group->objects[group->focused] : nullptr;
}

int32_t tk_group_get_focused_index(const TkGroup* group) {
    dexi_check(group);
    return group->focused;
}

uint32_t tk_group_get_object_count(const TkGroup* group) {
    dexi_check(group);
    return group->count;
}

void tk_group_set_editing(TkGroup* group, bool editing) {
    dexi_check(group);
    // The mode is kept in the group even when nothing is focused, and move_focus hands it to the
    // next object that gets the focus.
    group->editing = editing;
    if(TkObject* focused = tk_group_get_focused(group)) {
        if(editing) {
            tk_object_add_state(focused, kTkStateEdited);
        } else {
            tk_object_clear_state(focused, kTkStateEdited);
        }
    }
}

bool tk_group_get_editing(const TkGroup* group) {
    dexi_check(group);
    return group->editing;
}
