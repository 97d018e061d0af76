// Task stacks and the switch between them. Every task runs as a fiber on the one host thread of
// the CPU, so a hand-off is a user-space context switch (callee-saved registers and the stack
// pointer, no system call) instead of a wake-up of another host thread. AddressSanitizer is told
// about every switch, so it checks the right stack.
#pragma once

#include <cstddef>
#include <cstdint>

struct Fiber {
    void* sp = nullptr;          // saved stack pointer while the fiber is switched out
    uint8_t* mapping = nullptr;  // the whole mapping, guard page included (null: a host thread's own stack)
    size_t mapping_size = 0;
    uint8_t* stack = nullptr;  // lowest usable address
    size_t stack_size = 0;
    void* fake_stack = nullptr;  // AddressSanitizer's record of the fiber's detached frames
    int host_heap_depth = 0;     // the heap redirection state of the fiber while it is switched out
    int saved_errno = 0;         // errno belongs to each task, as with a re-entrant C library
};

// Maps a stack of `size` bytes (painted, for measuring its use, when `paint`) with an unmapped
// guard below it; `entry` runs on it at the first switch to the fiber (it must call fiber_started
// first and never return).
void fiber_create(Fiber* fiber, size_t size, void (*entry)(), bool paint = true);
void fiber_destroy(Fiber* fiber);
// Describes the calling host thread's own stack (the machine's context).
void fiber_adopt_thread(Fiber* fiber);
// Saves the caller in `from` and runs `to`; returns when something switches back to `from`.
void fiber_switch(Fiber* from, Fiber* to);
// Runs `to` for good: the calling fiber is never resumed (it was deleted or the machine stops).
[[noreturn]] void fiber_leave(Fiber* to);
// The first thing a new fiber does.
void fiber_started();

// Bytes of the stack that have been written since it was painted (measured from its top).
size_t fiber_stack_used(const Fiber* fiber);
// True when the painted bytes just below `depth` bytes from the top were written: the fiber used
// more than `depth` bytes of its stack.
bool fiber_stack_exceeded(const Fiber* fiber, size_t depth);
// True when `address` lies in the guard page of the fiber's stack.
bool fiber_in_guard(const Fiber* fiber, const void* address);
