// The object tree: creation through the class chain, deletion (children first, destructors from
// the most derived class to the base), events and flags.
#include "toolkit/object.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/display.h"
#include "toolkit/draw_object.h"
#include "toolkit/group.h"
#include "toolkit/toolkit_i.h"

namespace {

// Manages the life of objects and carries events to them. A new object is zeroed, linked to its
// parent, constructed, themed and marked for layout before the parent is told. An event goes to
// the nearest class handler in the chain and then to the object's own callbacks; this handler is
// the fallback that draws the body and scrollbars. The runtime's event_depth links events to
// deletion: while it is above zero, tk_object_delete() only hides and queues, and
// tk_object_collect_garbage() later destroys what was queued.
void base_event(const TkClass* klass, TkEvent* event) {
    (void)klass;
    switch(event->code) {
    case TkEventDrawMain:
        tk_draw_object_main(event->target, static_cast<const TkDrawContext*>(event->param));
        break;
    case TkEventDrawPost:
        tk_draw_object_scrollbar(event->target, static_cast<const TkDrawContext*>(event->param));
        break;
    default:
        break;
    }
}

// A class that adds no fields may leave its size at 0 and gets that of its nearest base. One that
// adds fields must state its size, or the allocation would be too small for them.
uint32_t instance_size(const TkClass* klass) {
    for(; klass; klass = klass->base) {
        if(klass->instance_size) return klass->instance_size;
    }
    return sizeof(TkObject);
}

// Each constructor receives the class it belongs to, while object->klass already names the most
// derived one.
void construct(const TkClass* klass, TkObject* object) {
    // Base constructors run first, as the derived ones build on what they made.
    if(klass->base) construct(klass->base, object);
    if(klass->constructor) klass->constructor(klass, object);
}

// The index may be at most child_count, which appends. Only the array is changed; callers set
// child->parent themselves.
void add_child(TkObject* parent, TkObject* child, uint32_t index) {
    if(parent->child_count == parent->child_capacity) {
        uint16_t capacity = parent->child_capacity ? parent->child_capacity * 2 : 4;
        auto** children = static_cast<TkObject**>(calloc(capacity, sizeof(TkObject*)));
        if(parent->child_count) {
            memcpy(children, parent->children, parent->child_count * sizeof(TkObject*));
        }
        free(parent->children);
        parent->children = children;
        parent->child_capacity = capacity;
    }
    // Opens a slot by shifting the tail: inserting at 2 among five children moves three pointers.
    memmove(parent->children + index + 1, parent->children + index,
            (parent->child_count - index) * sizeof(TkObject*));
    parent->children[index] = child;
    parent->child_count++;
}

// Keeps the order of the remaining children and does nothing if the child is not found. The
// child's parent pointer is left as it was, so callers that keep the child must update it.
void remove_child(TkObject* parent, TkObject* child) {
    for(uint32_t i = 0; i < parent->child_count; i++) {
        if(parent->children[i] != child) continue;
        memmove(parent->children + i, parent->children + i + 1,
                (parent->child_count - i - 1) * sizeof(TkObject*));
        parent->child_count--;
        return;
    }
}

// Clears align_base throughout the tree below root. Without it aligned_area() would read the
// coords of a freed object.
void forget_references(TkObject* root, const TkObject* gone) {
    if(!root) return;
    if(root->align_base == gone) root->align_base = nullptr;
    for(uint32_t i = 0; i < root->child_count; i++) forget_references(root->children[i], gone);
}

// Frees the object and everything below it. Children go from last to first, and each unlinks
// itself from this array, which is what ends the loop.
void destroy(TkObject* object) {
    while(object->child_count) destroy(object->children[object->child_count - 1]);
    // An object can be queued and then destroyed along with its parent; leaving it in the queue
    // would get it destroyed twice.
    if(object->delete_pending) tk_garbage_remove(object);
    // Sent before the destructors, so handlers still find the class data intact.
    tk_event_send(object, TkEventDelete, nullptr);
    if(object->group) tk_group_remove_object(object);
    for(const TkClass* klass = object->klass; klass; klass = klass->base) {
        if(klass->destructor) klass->destructor(klass, object);
    }
    tk_timer_forget_animations_of(object);
    if(object->parent) remove_child(object->parent, object);
    // Other objects may be aligned to this one from anywhere on the display, so all its root trees
    // are searched.
    if(TkDisplay* display = object->display) {
        TkObject* roots[] = {display->screen, display->bottom_layer, display->top_layer,
                             display->system_layer};
        for(TkObject* root : roots) forget_references(root, object);
    }
    for(uint8_t i = 0; i < object->style_count; i++) {
        // Only local styles belong to the object. Shared ones are merely pointed to and stay with
        // their owner.
        if(object->styles[i].is_local) {
            tk_style_reset(object->styles[i].style);
            free(object->styles[i].style);
        }
    }
    free(object->styles);
    free(object->handlers);
    free(object->children);
    free(object);
}

}  // namespace

// The end of the class chain, where walks along base stop. It needs no constructor, because the
// zeroed allocation and the fields set at creation are enough.
const TkClass tk_object_class = {
    .name = "object",
    .base = nullptr,
    .constructor = nullptr,
    .destructor = nullptr,
    .event = base_event,
    .width_default = kTkSizeContent,
    .height_default = kTkSizeContent,
    .instance_size = sizeof(TkObject),
    .focusable = false,
    .editable = false,
};

TkObject* tk_object_create_in_display(const TkClass* klass, TkObject* parent, TkDisplay* display) {
    dexi_check(klass);
    // Zeroed memory matters: null arrays with zero counts are the valid empty state for children,
    // styles and handlers.
    auto* object = static_cast<TkObject*>(calloc(1, instance_size(klass)));
    object->klass = klass;
    object->parent = parent;
    // The parent's display wins; the argument counts only for roots, which have no parent.
    object->display = parent ? parent->display : display;
    object->scrollbar_mode = TkScrollbarAuto;
    // An empty area, so the first layout that gives the object a real size also reports it as
    // resized.
    object->coords = TkArea{0, 0, -1, -1};
    if(parent) add_child(parent, object, parent->child_count);
    construct(klass, object);
    // The theme comes after the constructors, so it acts on a completely built object.
    if(object->display && object->display->theme && object->display->theme->apply) {
        object->display->theme->apply(object->display->theme, object);
    }
    tk_object_mark_layout(object);
    // Containers that shape their children (stretching them across) hear of each new one.
    if(parent) tk_event_send(parent, TkEventChildCreated, object);
    return object;
}

// A parent is required and supplies the display. Roots are made with tk_object_create_in_display()
// instead.
TkObject* tk_object_create(const TkClass* klass, TkObject* parent) {
    dexi_check(parent);
    return tk_object_create_in_display(klass, parent, nullptr);
}

TkObject* tk_object_create_plain(TkObject* parent) {
    return tk_object_create(&tk_object_class, parent);
}

// Outside events the object is gone on return. Inside one it stays valid but hidden until garbage
// is collected, and deleting it again has no effect.
void tk_object_delete(TkObject* object) {
    dexi_check(object);
    if(tk_runtime()->event_depth > 0) {
        // A handler up the stack may still use this object: finish at a safe point.
        if(!object->delete_pending) {
            object->delete_pending = true;
            // Hiding also redraws its place and marks the layout, so the object disappears from
            // view before it is destroyed.
            tk_object_add_flag(object, TkFlagHidden);
            tk_garbage_add(object);
        }
        return;
    }
    // Must precede destroy(), as the coords and display are needed to know what to redraw.
    tk_object_invalidate(object);
    if(object->parent) tk_object_mark_layout(object->parent);
    destroy(object);
}

void tk_object_delete_children(TkObject* object) {
    dexi_check(object);
    while(object->child_count) {
        TkObject* child = object->children[object->child_count - 1];
        if(child->delete_pending) {
            // Already queued: take it out of the tree now so the loop ends.
            remove_child(object, child);
            child->parent = nullptr;
            continue;
        }
        tk_object_delete(child);
        if(child->delete_pending) {
            remove_child(object, child);
            child->parent = nullptr;
        }
    }
}

// Call it only when no handler still uses the queued objects. Anything queued while an object is
// being destroyed is picked up by the same loop.
void tk_object_collect_garbage(void) {
    while(TkObject* object = tk_garbage_take()) {
        // Queued objects carry the hidden flag, so the variant that ignores visibility is needed.
        tk_object_invalidate_ignoring_visibility(object);
        if(object->parent) tk_object_mark_layout(object->parent);
        // The entry has already been taken from the queue; clearing the mark keeps destroy() from
        // removing it again.
        object->delete_pending = false;
        destroy(object);
    }
}

// Both parents must be on the same display, and a root cannot be moved. The object becomes the
// last child of its new parent.
void tk_object_set_parent(TkObject* object, TkObject* parent) {
    dexi_check(object && parent && object->parent && parent->display == object->display);
    // Done while the object is still in its old place, so that area gets redrawn.
    tk_object_invalidate(object);
    tk_object_mark_layout(object->parent);
    remove_child(object->parent, object);
    object->parent = parent;
    add_child(parent, object, parent->child_count);
    tk_object_mark_layout(object);
}

bool tk_object_is_a(const TkObject* object, const TkClass* klass) {
    for(const TkClass* current = object->klass; current; current = current->base) {
        if(current == klass) return true;
    }
    return false;
}

// Negative indexes count from the end: with five children -1 gives the last and -5 the first,
// while -6 is out of range and gives null.
TkObject* tk_object_get_child(const TkObject* object, int32_t index) {
    if(index < 0) index += object->child_count;
    if(index < 0 || uint32_t(index) >= object->child_count) return nullptr;
    return object->children[index];
}

uint32_t tk_object_get_child_count(const TkObject* object) {
    return object->child_count;
}

// Gives -1 for an object without a parent, such as a root.
int32_t tk_object_get_index(const TkObject* object) {
    if(!object->parent) return -1;
    for(uint32_t i = 0; i < object->parent->child_count; i++) {
        if(object->parent->children[i] == object) return int32_t(i);
    }
    return -1;
}

void tk_object_move_to_index(TkObject* object, uint32_t index) {
    dexi_check(object->parent);
    TkObject* parent = object->parent;
    remove_child(parent, object);
    // The limit is checked after the removal, so the index refers to the final order: moving A to
    // 2 in A, B, C gives B, C, A. Larger values mean last.
    if(index > parent->child_count) index = parent->child_count;
    add_child(parent, object, index);
    tk_object_mark_layout(parent);
    tk_object_invalidate(object);
}

// The search starts above the class passed in, not at the object's own class. A handler must
// therefore pass the klass it was given, or a chain of several levels would call the same handler
// again.
void tk_event_call_base(const TkClass* klass, TkEvent* event) {
    for(const TkClass* base = klass->base; base; base = base->base) {
        if(base->event) {
            base->event(base, event);
            return;
        }
    }
}

// Only the nearest class handler runs by itself; it reaches the ones above through
// tk_event_call_base(). It also runs before the callbacks and can keep them from running by
// setting stop.
void tk_event_send(TkObject* object, TkEventCode code, void* param) {
    dexi_check(object);
    TkEvent event{code, object, object, param, nullptr, false};
    tk_runtime()->event_depth++;
    for(const TkClass* klass = object->klass; klass; klass = klass->base) {
        if(klass->event) {
            klass->event(klass, &event);
            break;
        }
    }
    // Handlers may add or remove handlers: walk by index and re-check the count.
    for(uint8_t i = 0; i < object->handler_count && !event.stop; i++) {
        // Copied because a callback may add a handler, which frees the array this entry came from.
        TkEventHandler handler = object->handlers[i];
        if(handler.filter != TkEventAll && handler.filter != code) continue;
        event.user_data = handler.user_data;
        handler.callback(&event);
    }
    tk_runtime()->event_depth--;
}

// The array grows by exactly one each time. Duplicates are not checked, so a callback added twice
// runs twice.
void tk_object_add_event_callback(TkObject* object, TkEventCallback callback, TkEventCode filter,
                                  void* user_data) {
    dexi_check(object && callback);
    auto* handlers = static_cast<TkEventHandler*>(
        calloc(object->handler_count + 1u, sizeof(TkEventHandler)));
    if(object->handler_count) {
        memcpy(handlers, object->handlers, object->handler_count * sizeof(TkEventHandler));
    }
    handlers[object->handler_count] = TkEventHandler{callback, filter, user_data};
    free(object->handlers);
    object->handlers = handlers;
    object->handler_count++;
}

// Removes the first entry with this callback, whatever its filter or user data, and returns false
// if there is none. A callback added twice needs two calls.
bool tk_object_remove_event_callback(TkObject* object, TkEventCallback callback) {
    for(uint8_t i = 0; i < object->handler_count; i++) {
        if(object->handlers[i].callback != callback) continue;
        memmove(object->handlers + i, object->handlers + i + 1,
                (object->handler_count - i - 1) * sizeof(TkEventHandler));
        object->handler_count--;
        return true;
    }
    return false;
}

void tk_object_add_flag(TkObject* object, uint32_t flags) {
    dexi_check(object);
    uint32_t before = object->flags;
    object->flags |= flags;
    // Only the change from shown to hidden counts. The flag is already set here, so the redraw
    // must ignore visibility.
    if((flags & TkFlagHidden) && !(before & TkFlagHidden)) {
        tk_object_invalidate_ignoring_visibility(object);
        if(object->parent) tk_object_mark_layout(object->parent);
    }
    if(flags & (TkFlagIgnoreLayout | TkFlagFloating)) tk_object_mark_layout(object);
}

void tk_object_clear_flag(TkObject* object, uint32_t flags) {
    dexi_check(object);
    uint32_t before = object->flags;
    object->flags &= ~flags;
    // The flag is cleared before this point, so the ordinary invalidate sees the object as no
    // longer hidden itself.
    if((flags & TkFlagHidden) && (before & TkFlagHidden)) {
        tk_object_mark_layout(object);
        tk_object_invalidate(object);
    }
    if(flags & (TkFlagIgnoreLayout | TkFlagFloating)) tk_object_mark_layout(object);
}

// With several flags given, every one of them must be set.
bool tk_object_has_flag(const TkObject* object, uint32_t flags) {
    return (object->flags & flags) == flags;
}

static void set_state(TkObject* object, TkState state) {
    // Setting the same state again ends here, so it costs no redraw and sends no event.
    if(state == object->state) return;
    object->state = state;
    // A state can change any property: redraw and lay out again.
    tk_object_mark_layout(object);
    tk_object_invalidate(object);
    tk_event_send(object, TkEventStyleChanged, nullptr);
}

void tk_object_add_state(TkObject* object, TkState state) {
    dexi_check(object);
    set_state(object, object->state | state);
}

void tk_object_clear_state(TkObject* object, TkState state) {
    dexi_check(object);
    set_state(object, object->state & ~state);
}

bool tk_object_has_state(const TkObject* object, TkState state) {
    return (object->state & state) == state;
}

// Only the pointer is kept; destroy() does not free what it points to.
void tk_object_set_user_data(TkObject* object, void* user_data) {
    object->user_data = user_data;
}

void* tk_object_get_user_data(const TkObject* object) {
    return object->user_data;
}

// One hidden ancestor is enough to hide the object. Position is not considered, so an object
// scrolled out of view still counts as visible.
bool tk_object_is_visible(const TkObject* object) {
    for(; object; object = object->parent) {
        if(object->flags & TkFlagHidden) return false;
    }
    return true;
}

void tk_object_set_scrollbar_mode(TkObject* object, TkScrollbarMode mode) {
    dexi_check(object && mode <= TkScrollbarAuto);
    object->scrollbar_mode = mode;
    // A redraw is enough, as the layout does not read the scrollbar mode.
    tk_object_invalidate(object);
}
