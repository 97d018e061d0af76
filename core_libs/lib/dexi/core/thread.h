// Threads: named kernel tasks with a state machine, a return code, signals, notification flags and
// standard input and output of their own. A thread never deletes itself: when its body returns it
// hands itself to the reaper (the Init thread), which deletes the task and reports Stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/signal.h"
#include "dexi/core/status.h"
#include "kernel/kernel.h"

// A thread's id is its kernel task record, the first member of the thread object.
using DexiThreadId = KernelTask*;

typedef struct DexiThread DexiThread;
typedef struct DexiThreadList DexiThreadList;

enum DexiThreadState : uint8_t {
    DexiThreadStateStopped = 0,
    DexiThreadStateStopping = 1,
    DexiThreadStateStarting = 2,
    DexiThreadStateRunning = 3,
};

enum DexiThreadPriority : uint8_t {
    DexiThreadPriorityIdle = 0,
    DexiThreadPriorityInit = 4,
    DexiThreadPriorityLowest = 14,
    DexiThreadPriorityLow = 15,
    DexiThreadPriorityNormal = 16,
    DexiThreadPriorityHigh = 17,
    DexiThreadPriorityHighest = 18,
    DexiThreadPriorityIsr = 31,
};

constexpr size_t kDexiThreadStackSizeMax = 262140;

typedef int32_t (*DexiThreadCallback)(void* context);
typedef void (*DexiThreadStateCallback)(DexiThread* thread, DexiThreadState state, void* context);
typedef bool (*DexiThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*DexiThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*DexiThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout,
                                              void* context);

#ifdef __cplusplus
extern "C" {
#endif

// ---- Life --------------------------------------------------------------------------------------

DexiThread* dexi_thread_alloc(void);
DexiThread* dexi_thread_alloc_ex(const char* name, uint32_t stack_size,
                                 DexiThreadCallback callback, void* context);
// Thread of a service: never freed, and its body must not return. Start-up only.
DexiThread* dexi_thread_alloc_service(const char* name, uint32_t stack_size,
                                      DexiThreadCallback callback, void* context);
// Only when Stopped; not for a service.
void dexi_thread_free(DexiThread* thread);

// ---- Configuration: only while Stopped ---------------------------------------------------------

void dexi_thread_set_name(DexiThread* thread, const char* name);
void dexi_thread_set_appid(DexiThread* thread, const char* appid);
void dexi_thread_set_stack_size(DexiThread* thread, size_t stack_size);
void dexi_thread_set_callback(DexiThread* thread, DexiThreadCallback callback);
void dexi_thread_set_context(DexiThread* thread, void* context);
void dexi_thread_set_priority(DexiThread* thread, DexiThreadPriority priority);
void dexi_thread_set_state_callback(DexiThread* thread, DexiThreadStateCallback callback);
void dexi_thread_set_state_context(DexiThread* thread, void* context);
void dexi_thread_enable_heap_trace(DexiThread* thread);
void dexi_thread_disable_heap_trace(DexiThread* thread);
// While Stopped, or at any time by the thread itself.
void dexi_thread_set_signal_callback(DexiThread* thread, DexiThreadSignalCallback callback,
                                     void* context);

// ---- Running -----------------------------------------------------------------------------------

void dexi_thread_start(DexiThread* thread);
// Returns once the thread is Stopped (reaped). Not for a service or the calling thread itself.
bool dexi_thread_join(DexiThread* thread);

// ---- Queries -----------------------------------------------------------------------------------

DexiThreadState dexi_thread_get_state(DexiThread* thread);
// Only when Stopped.
int32_t dexi_thread_get_return_code(DexiThread* thread);
DexiThreadId dexi_thread_get_id(DexiThread* thread);
// The calling thread, or null when the caller is not a thread of this module.
DexiThread* dexi_thread_get_current(void);
DexiThreadId dexi_thread_get_current_id(void);
// Name and appid of any task ("system" as appid for kernel tasks); may be null.
const char* dexi_thread_get_name(DexiThreadId thread_id);
const char* dexi_thread_get_appid(DexiThreadId thread_id);
// Never-used stack bytes; 0 from an interrupt.
uint32_t dexi_thread_get_stack_space(DexiThreadId thread_id);
DexiThreadSignalCallback dexi_thread_get_signal_callback(DexiThread* thread);
// Bytes still allocated by the thread when it ended (with heap tracing; else 0).
size_t dexi_thread_get_heap_size(DexiThread* thread);

// ---- Signals, scheduling, flags ----------------------------------------------------------------

// The signal callback's answer, false when none is set.
bool dexi_thread_signal(DexiThread* thread, uint32_t signal, void* arg);

void dexi_thread_set_current_priority(DexiThreadPriority priority);
DexiThreadPriority dexi_thread_get_current_priority(void);
void dexi_thread_yield(void);
void dexi_thread_suspend(DexiThreadId thread_id);
void dexi_thread_resume(DexiThreadId thread_id);
const char* dexi_thread_state_name(KernelTaskState state);

// Slot 0 of the task's local storage, free for other users (slot 1 holds the thread).
void* dexi_thread_local_storage_pointer_get(DexiThreadId thread_id, uint32_t index);
void dexi_thread_local_storage_pointer_set(DexiThreadId thread_id, uint32_t index, void* value);

// Flags of a thread (notification word 1, apart from the event loop's). Return the flags, or a
// DexiFlagError… code (top bit set).
uint32_t dexi_thread_flags_set(DexiThreadId thread_id, uint32_t flags);
uint32_t dexi_thread_flags_clear(uint32_t flags);
uint32_t dexi_thread_flags_get(void);
uint32_t dexi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// ---- Standard input and output of the calling thread -------------------------------------------

// Without a write callback the output goes to the log outputs.
void dexi_thread_set_stdout_callback(DexiThreadStdoutWriteCallback callback, void* context);
void dexi_thread_set_stdin_callback(DexiThreadStdinReadCallback callback, void* context);
DexiThreadStdoutWriteCallback dexi_thread_get_stdout_callback(void);
DexiThreadStdinReadCallback dexi_thread_get_stdin_callback(void);
size_t dexi_thread_stdout_write(const char* data, size_t size);
void dexi_thread_stdout_flush(void);
size_t dexi_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);
// Puts bytes back in front of the input, to be read first.
void dexi_thread_stdin_unread(const char* buffer, size_t size);

// ---- Reaper (start-up and the Init thread) -----------------------------------------------------

// Creates the reaper's queue. Before the scheduler starts.
void dexi_thread_init(void);
// Reaps the next ended thread, waiting for one.
void dexi_thread_scrub(void);

// ---- Thread list ("top") -----------------------------------------------------------------------

typedef struct {
    DexiThreadId thread;
    const char* app_id;
    const char* name;
    uint32_t priority;
    uintptr_t stack_address;
    size_t heap;
    uint32_t stack_size;
    uint32_t stack_min_free;
    const char* state;
    float cpu;
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} DexiThreadListItem;

DexiThreadList* dexi_thread_list_alloc(void);
void dexi_thread_list_free(DexiThreadList* list);
size_t dexi_thread_list_size(DexiThreadList* list);
DexiThreadListItem* dexi_thread_list_get_at(DexiThreadList* list, size_t index);
// Share of time spent in interrupts between the last two enumerations, 0 to 1.
float dexi_thread_list_get_isr_time(DexiThreadList* list);
// Refreshes the list from the kernel's tasks. Not from an interrupt.
bool dexi_thread_enumerate(DexiThreadList* list);

#ifdef __cplusplus
}
#endif
