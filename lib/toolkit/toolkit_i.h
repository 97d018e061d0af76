// The toolkit's internal shared state (one instance: the toolkit runs on one thread).
#pragma once

#include <cstdint>

#include "toolkit/display.h"
#include "toolkit/object.h"

struct TkTimer;
struct TkFont;

constexpr uint32_t kTkDisplaysMax = 4;

struct TkRuntime {
    uint32_t tick_ms;
    int32_t event_depth;
    TkObject** garbage;
    uint32_t garbage_count;
    uint32_t garbage_capacity;
    TkDisplay* displays[kTkDisplaysMax];
    uint32_t display_count;
    TkTimer* timers;           // singly linked, in creation order
    struct TkAnimation* animations;
    TkTimer* animation_timer;  // runs every animation on each tick
    bool timers_changed;       // a timer was created or deleted while the list ran
};

TkRuntime* tk_runtime(void);

// Objects whose delete waits for the outermost event to return.
void tk_garbage_add(TkObject* object);
void tk_garbage_remove(TkObject* object);
TkObject* tk_garbage_take(void);

TkObject* tk_object_create_in_display(const TkClass* klass, TkObject* parent, TkDisplay* display);
// Invalidates the object's area even while it is hidden (to erase it).
void tk_object_invalidate_ignoring_visibility(TkObject* object);
// Animations whose variable is this object stop with it.
void tk_timer_forget_animations_of(TkObject* object);
void tk_animation_stop_all(void);
// Forgets the decoded pictures and the file access without freeing (tk_init).
void tk_image_cache_forget(void);
