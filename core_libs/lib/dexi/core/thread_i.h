// Internal to the thread module: the thread object, shared by thread.cpp (life and state machine)
// and thread_stdio.cpp (standard input and output).
#pragma once

#include <cstddef>

#include "dexi/core/string.h"
#include "dexi/core/thread.h"

struct DexiThreadStdout {
    DexiThreadStdoutWriteCallback write_callback;
    void* context;
    DexiString* buffer;  // the line being assembled
};

struct DexiThreadStdin {
    DexiThreadStdinReadCallback read_callback;
    void* context;
    DexiString* unread_buffer;  // handed out before the callback is asked
};

struct DexiThread {
    KernelTask task;  // first, so that the task record's address is the thread's
    void* stack_buffer;
    volatile DexiThreadState state;
    int32_t ret;

    DexiThreadCallback callback;
    void* context;
    DexiThreadStateCallback state_callback;
    void* state_context;
    DexiThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;
    DexiThreadPriority priority;
    size_t stack_size;
    size_t heap_size;

    DexiThreadStdout output;
    DexiThreadStdin input;

    bool is_service;
    bool heap_trace_enabled;
};
static_assert(offsetof(DexiThread, task) == 0, "a thread's id is the address of the thread");

// Local storage slot of a task that holds its DexiThread (slot 0 belongs to other users).
constexpr uint32_t kDexiThreadLocalStorageSlot = 1;
// Notification word of the thread flags (word 2 belongs to the event loop).
constexpr uint32_t kDexiThreadFlagsNotificationIndex = 1;
