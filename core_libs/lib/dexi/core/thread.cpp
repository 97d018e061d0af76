// Threads: allocation, configuration, the state machine and the reaper, signals and flags.
//
// A thread moves Stopped -> Starting (in the starter) -> Running -> Stopping (in the thread) ->
// Stopped (in the reaper, the Init thread). The thread only suspends itself after its body: the
// reaper deletes the kernel task, so a thread never deletes itself and its object stays valid
// until the owner frees it after Stopped.
#include "dexi/core/thread.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/memmgr.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/thread_i.h"
#include "dexi_hal/memory.h"

#define TAG "DexiThread"

namespace {

// Ended threads that can wait for the reaper at once. With eight queued, the next one blocks in
// its put until the reaper takes one out.
constexpr uint32_t kReaperQueueLength = 8;
// A join looks at the state this often, so it can return a little after the thread has become
// Stopped.
constexpr uint32_t kJoinPollTicks = 2;
// Lets other threads free objects they hold on the ended thread's behalf before its balance.
constexpr uint32_t kHeapBalanceSettleMs = 33;

// Holds pointers to thread objects, not copies. It must exist before the first thread ends, since
// thread_body puts itself into it.
DexiMessageQueue* reaper_queue = nullptr;

// Gives null for a null task and for a task whose slot holds no thread object, so callers need an
// answer for tasks that were not started here.
DexiThread* thread_of_task(KernelTask* task) {
    if(task == nullptr) return nullptr;
    return static_cast<DexiThread*>(kernel_task_get_local(task, kDexiThreadLocalStorageSlot));
}

// Stores the state before it calls back, so a callback that asks for the state sees the new one.
// The callback runs in whichever thread makes the change.
void thread_set_state(DexiThread* thread, DexiThreadState state) {
    thread->state = state;
    if(thread->state_callback != nullptr) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

// The object owns its copy, so the caller's text may go away afterwards. Null stays null, which
// the later free accepts.
char* thread_copy_text(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

// In tree mode tracing spreads from a traced creator to the threads it makes. Without a creator,
// as before the scheduler starts, that mode gives false.
bool thread_heap_trace_by_default(const DexiThread* creator) {
    switch(dexi_hal_memory_get_heap_track_mode()) {
    case DexiHalMemoryHeapTrackModeAll:
        return true;
    case DexiHalMemoryHeapTrackModeTree:
        return creator != nullptr && creator->heap_trace_enabled;
    default:
        return false;
    }
}

// Common to heap and service threads. Appid and trace setting come from the thread that allocates,
// not from the one that later starts the thread.
void thread_init(DexiThread* thread) {
    thread->output.buffer = dexi_string_alloc();
    thread->input.unread_buffer = dexi_string_alloc();
    thread->priority = DexiThreadPriorityNormal;

    DexiThread* creator = nullptr;
    if(!kernel_is_scheduler_started()) {
        thread->appid = strdup("driver");
    } else {
        // Null in an interrupt or in a task without a thread object. That case and a creator whose
        // appid was cleared both end in "unknown".
        creator = dexi_thread_get_current();
        const char* appid = creator != nullptr ? creator->appid : nullptr;
        thread->appid = strdup(appid != nullptr ? appid : "unknown");
    }
    thread->heap_trace_enabled = thread_heap_trace_by_default(creator);
}

// Runs in the ending thread itself, after its body. The settling delay comes before the reading,
// and the trace is switched off only after the reading has been taken.
void thread_report_heap_balance(DexiThread* thread) {
    DexiThreadId id = dexi_thread_get_id(thread);
    dexi_delay_ms(kHeapBalanceSettleMs);
    // Kept in the object, so that dexi_thread_get_heap_size can still return it after the thread
    // has ended.
    thread->heap_size = memmgr_heap_get_thread_memory(id);
    dexi_log_print_format(thread->heap_size != 0 ? DexiLogLevelError : DexiLogLevelInfo, TAG,
                          "%s allocation balance: %zu",
                          thread->name != nullptr ? thread->name : "Thread", thread->heap_size);
    memmgr_heap_disable_thread_trace(id);
}

// The kernel task of every thread.
void thread_body(void* context) {
    dexi_check(context);
    // A null task means the calling one. A filled slot would mean that this kernel task already
    // belongs to a thread object.
    dexi_check(kernel_task_get_local(nullptr, kDexiThreadLocalStorageSlot) == nullptr);
    auto* thread = static_cast<DexiThread*>(context);
    // Until this is set, dexi_thread_get_current finds no thread here. It therefore comes before
    // the Running callback, which may ask for it.
    kernel_task_set_local(nullptr, kDexiThreadLocalStorageSlot, thread);

    dexi_check(thread->state == DexiThreadStateStarting);
    thread_set_state(thread, DexiThreadStateRunning);

    // Starts after the Running callback and just before the body, so that the balance is about the
    // body's own allocations.
    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(dexi_thread_get_id(thread));

    thread->ret = thread->callback(thread->context);

    // Joining and freeing are refused for services, so nobody could collect one that had ended.
    if(thread->is_service) dexi_crash("Service threads MUST NOT return");
    if(thread->heap_trace_enabled) thread_report_heap_balance(thread);

    dexi_check(thread->state == DexiThreadStateRunning);
    // Must come before the hand-over below: once the reaper has the pointer it may delete this
    // task at any moment, and the buffered text would be lost.
    dexi_thread_stdout_flush();
    thread_set_state(thread, DexiThreadStateStopping);
    // The queue takes the pointer itself, hence the address of the local variable. From here on
    // the object may be used only to wait for the end.
    dexi_check(dexi_message_queue_put(reaper_queue, &thread, DexiWaitForever) == DexiStatusOk);
    // The reaper may not run at once; suspending keeps this task from going on to the crash below
    // until it is deleted.
    kernel_task_suspend(nullptr);
    dexi_crash("Ended thread resumed");
}

// Guards the setters and the free: outside Stopped, a kernel task may be using the fields, the
// name or the stack.
void thread_check_stopped(const DexiThread* thread) {
    dexi_check(thread);
    dexi_check(thread->state == DexiThreadStateStopped);
}

}  // namespace

// ---- Reaper ------------------------------------------------------------------------------------

void dexi_thread_init(void) {
    // Call it before any thread can end, and before the first dexi_thread_scrub, which waits on
    // this queue.
    reaper_queue = dexi_message_queue_alloc(kReaperQueueLength, sizeof(DexiThread*));
}

// Collects one ended thread per call and blocks while there is none, so the reaping thread has to
// call it again and again.
void dexi_thread_scrub(void) {
    DexiThread* thread = nullptr;
    dexi_check(dexi_message_queue_get(reaper_queue, &thread, DexiWaitForever) == DexiStatusOk);
    // The task's slot must lead back to the same object; a pointer that does not fit stops the
    // system before anything is deleted.
    dexi_check(thread_of_task(&thread->task) == thread);
    kernel_task_set_local(&thread->task, kDexiThreadLocalStorageSlot, nullptr);
    // Deleted before Stopped is reported, because a joining thread may then free the object, which
    // contains both the task structure and the pointer to its stack.
    kernel_task_delete(&thread->task);
    thread_set_state(thread, DexiThreadStateStopped);
}

// ---- Life --------------------------------------------------------------------------------------

DexiThread* dexi_thread_alloc(void) {
    auto* thread = static_cast<DexiThread*>(malloc(sizeof(DexiThread)));
    thread_init(thread);
    return thread;
}

// Goes through the public setters, so their checks apply: a stack size of 0 or 1022 stops the
// system here. The thread is returned stopped and not yet started.
DexiThread* dexi_thread_alloc_ex(const char* name, uint32_t stack_size,
                                 DexiThreadCallback callback, void* context) {
    DexiThread* thread = dexi_thread_alloc();
    dexi_thread_set_name(thread, name);
    dexi_thread_set_stack_size(thread, stack_size);
    dexi_thread_set_callback(thread, callback);
    dexi_thread_set_context(thread, context);
    return thread;
}

// Object and stack come from the pool. The fields are filled in directly because
// dexi_thread_set_stack_size refuses services and would use the heap.
DexiThread* dexi_thread_alloc_service(const char* name, uint32_t stack_size,
                                      DexiThreadCallback callback, void* context) {
    // Repeats the check of the setter that is passed by here.
    dexi_check(stack_size != 0 && stack_size % 4 == 0 && stack_size <= kDexiThreadStackSizeMax);
    auto* thread = static_cast<DexiThread*>(memmgr_alloc_from_pool(sizeof(DexiThread)));
    thread_init(thread);
    thread->is_service = true;
    thread->name = thread_copy_text(name);
    thread->stack_size = stack_size;
    thread->stack_buffer = memmgr_alloc_from_pool(stack_size);
    thread->callback = callback;
    thread->context = context;
    return thread;
}

// Releases what the object owns, including the stack, so no task may be running on it. The
// callback contexts belong to the caller and are left alone. Services are refused because their
// memory is from the pool.
void dexi_thread_free(DexiThread* thread) {
    thread_check_stopped(thread);
    dexi_check(!thread->is_service);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    dexi_string_free(thread->output.buffer);
    dexi_string_free(thread->input.unread_buffer);
    free(thread);
}

// ---- Configuration -----------------------------------------------------------------------------

void dexi_thread_set_name(DexiThread* thread, const char* name) {
    thread_check_stopped(thread);
    free(thread->name);
    thread->name = thread_copy_text(name);
}

// Null is allowed; threads created by this one then get "unknown".
void dexi_thread_set_appid(DexiThread* thread, const char* appid) {
    thread_check_stopped(thread);
    free(thread->appid);
    thread->appid = thread_copy_text(appid);
}

// The size is in bytes and must be a multiple of 4, above 0 and within the maximum. The old stack
// is freed first, so both need not fit into the heap together.
void dexi_thread_set_stack_size(DexiThread* thread, size_t stack_size) {
    thread_check_stopped(thread);
    dexi_check(!thread->is_service);
    dexi_check(stack_size != 0 && stack_size % 4 == 0 && stack_size <= kDexiThreadStackSizeMax);
    free(thread->stack_buffer);
    thread->stack_buffer = malloc(stack_size);
    thread->stack_size = stack_size;
}

void dexi_thread_set_callback(DexiThread* thread, DexiThreadCallback callback) {
    thread_check_stopped(thread);
    thread->callback = callback;
}

void dexi_thread_set_context(DexiThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->context = context;
}

// Takes effect at the next start, when the value is handed to the kernel task.
void dexi_thread_set_priority(DexiThread* thread, DexiThreadPriority priority) {
    thread_check_stopped(thread);
    dexi_check(priority <= DexiThreadPriorityIsr);
    thread->priority = priority;
}

void dexi_thread_set_state_callback(DexiThread* thread, DexiThreadStateCallback callback) {
    thread_check_stopped(thread);
    thread->state_callback = callback;
}

void dexi_thread_set_state_context(DexiThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->state_context = context;
}

// Overrides the default chosen at allocation and stays in force for later runs until it is
// disabled.
void dexi_thread_enable_heap_trace(DexiThread* thread) {
    thread_check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void dexi_thread_disable_heap_trace(DexiThread* thread) {
    thread_check_stopped(thread);
    thread->heap_trace_enabled = false;
}

// Besides the stopped state, the thread itself may change this while it runs, for example at the
// start of its body. Others may not, since function and context are stored one after the other.
void dexi_thread_set_signal_callback(DexiThread* thread, DexiThreadSignalCallback callback,
                                     void* context) {
    dexi_check(thread);
    dexi_check(thread->state == DexiThreadStateStopped || thread == dexi_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

// ---- Running -----------------------------------------------------------------------------------

void dexi_thread_start(DexiThread* thread) {
    thread_check_stopped(thread);
    dexi_check(thread->callback);
    dexi_check(thread->stack_size != 0);
    // Has to come before the task is created: the new task may run at once, and thread_body checks
    // for Starting.
    thread_set_state(thread, DexiThreadStateStarting);
    // The task structure is reused for each run, so what the previous one left in it is cleared.
    // thread_body relies on an empty local storage slot.
    thread->task = KernelTask{};
    kernel_task_create(&thread->task, thread->name != nullptr ? thread->name : "",
                       thread->stack_buffer, thread->stack_size, thread_body, thread,
                       thread->priority);
}

// Waits without a time limit, and the result is true whenever it returns. A thread that is already
// stopped, or was never started, returns at once.
bool dexi_thread_join(DexiThread* thread) {
    dexi_check(thread);
    dexi_check(!thread->is_service);
    // The caller would otherwise poll for ever, as it cannot end while it waits.
    dexi_check(thread != dexi_thread_get_current());
    while(thread->state != DexiThreadStateStopped) {
        dexi_delay_tick(kJoinPollTicks);
    }
    return true;
}

// ---- Queries -----------------------------------------------------------------------------------

DexiThreadState dexi_thread_get_state(DexiThread* thread) {
    dexi_check(thread);
    return thread->state;
}

// Refused until Stopped, so the value belongs to a finished run.
int32_t dexi_thread_get_return_code(DexiThread* thread) {
    thread_check_stopped(thread);
    return thread->ret;
}

// The id is the address of the task structure inside the object. It therefore stays the same from
// run to run, and must not be used after the object is freed.
DexiThreadId dexi_thread_get_id(DexiThread* thread) {
    dexi_check(thread);
    return &thread->task;
}

// In an interrupt the current task is merely the one interrupted, not the caller, so the answer is
// null.
DexiThread* dexi_thread_get_current(void) {
    if(kernel_in_isr()) return nullptr;
    return thread_of_task(kernel_task_current());
}

DexiThreadId dexi_thread_get_current_id(void) {
    return kernel_task_current();
}

// Null for a null id, but also for a thread object without a name. Tasks without an object fall
// back on their kernel name.
const char* dexi_thread_get_name(DexiThreadId thread_id) {
    if(thread_id == nullptr) return nullptr;
    DexiThread* thread = thread_of_task(thread_id);
    return thread != nullptr ? thread->name : kernel_task_get_name(thread_id);
}

// A null id counts as a task without a thread object and gives "system". The pointer belongs to
// the thread and becomes invalid when the appid is replaced or the thread is freed.
const char* dexi_thread_get_appid(DexiThreadId thread_id) {
    DexiThread* thread = thread_of_task(thread_id);
    return thread != nullptr ? thread->appid : "system";
}

// The 0 given in an interrupt or for a null id means "unknown", not a full stack.
uint32_t dexi_thread_get_stack_space(DexiThreadId thread_id) {
    if(kernel_in_isr() || thread_id == nullptr) return 0;
    return static_cast<uint32_t>(kernel_task_get_stack_never_used(thread_id));
}

DexiThreadSignalCallback dexi_thread_get_signal_callback(DexiThread* thread) {
    dexi_check(thread);
    return thread->signal_callback;
}

size_t dexi_thread_get_heap_size(DexiThread* thread) {
    dexi_check(thread);
    return thread->heap_size;
}

// ---- Signals and scheduling --------------------------------------------------------------------

bool dexi_thread_signal(DexiThread* thread, uint32_t signal, void* arg) {
    dexi_check(thread);
    // The callback runs here, in the sender, before this function returns. The target thread is
    // not woken and need not even be running.
    if(thread->signal_callback == nullptr) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

// Changes only the running kernel task. The priority stored in the object stays, so the next start
// uses the configured one again.
void dexi_thread_set_current_priority(DexiThreadPriority priority) {
    dexi_check(priority <= DexiThreadPriorityIsr);
    kernel_task_set_priority(nullptr, priority);
}

DexiThreadPriority dexi_thread_get_current_priority(void) {
    return static_cast<DexiThreadPriority>(kernel_task_get_priority(kernel_task_current()));
}

void dexi_thread_yield(void) {
    dexi_check(!kernel_in_isr());
    kernel_task_yield();
}

// A null id suspends the caller, as thread_body does at its end.
void dexi_thread_suspend(DexiThreadId thread_id) {
    kernel_task_suspend(thread_id);
}

void dexi_thread_resume(DexiThreadId thread_id) {
    // Null is refused here, unlike in suspend: a suspended thread cannot resume itself.
    dexi_check(thread_id);
    if(kernel_in_isr()) {
        kernel_task_resume_from_isr(thread_id);
    } else {
        kernel_task_resume(thread_id);
    }
}

// Names the kernel's task state, not the DexiThreadState of the object: a thread that is Running
// there can be "Blocked" here.
const char* dexi_thread_state_name(KernelTaskState state) {
    switch(state) {
    case KernelTaskState::Running:
        return "Running";
    case KernelTaskState::Ready:
        return "Ready";
    case KernelTaskState::Blocked:
        return "Blocked";
    case KernelTaskState::Suspended:
        return "Suspended";
    case KernelTaskState::Deleted:
        return "Deleted";
    case KernelTaskState::Invalid:
        return "Invalid";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Callers may use index 0 only; any other stops the system. This keeps them away from the slots
// used internally.
void* dexi_thread_local_storage_pointer_get(DexiThreadId thread_id, uint32_t index) {
    dexi_check(index == 0);
    return kernel_task_get_local(thread_id, index);
}

void dexi_thread_local_storage_pointer_set(DexiThreadId thread_id, uint32_t index, void* value) {
    dexi_check(index == 0);
    kernel_task_set_local(thread_id, index, value);
}

// ---- Flags -------------------------------------------------------------------------------------

uint32_t dexi_thread_flags_set(DexiThreadId thread_id, uint32_t flags) {
    // Flags with an error bit are refused, because the functions here return flags and error codes
    // in the same word.
    if(thread_id == nullptr || (flags & DexiFlagError) != 0) {
        return static_cast<uint32_t>(DexiStatusErrorParameter);
    }
    if(kernel_in_isr()) {
        kernel_notify_set_bits_from_isr(thread_id, kDexiThreadFlagsNotificationIndex, flags);
    } else {
        kernel_notify_set_bits(thread_id, kDexiThreadFlagsNotificationIndex, flags);
    }
    // The word as it is now, not as it was set: a waiting thread that ran in between may already
    // have taken the flags out.
    return kernel_notify_peek(thread_id, kDexiThreadFlagsNotificationIndex);
}

// Acts on the caller's own flags, so it takes no id and is refused in an interrupt, which has no
// thread of its own.
uint32_t dexi_thread_flags_clear(uint32_t flags) {
    if(kernel_in_isr()) return DexiFlagErrorISR;
    if((flags & DexiFlagError) != 0) return DexiFlagErrorParameter;
    return kernel_notify_clear_bits(kernel_task_current(), kDexiThreadFlagsNotificationIndex,
                                    flags);
}

uint32_t dexi_thread_flags_get(void) {
    if(kernel_in_isr()) return DexiFlagErrorISR;
    return kernel_notify_peek(kernel_task_current(), kDexiThreadFlagsNotificationIndex);
}

// The kernel's wait returns as soon as the word is non-zero, so the flags are taken out of the
// word while waiting (to block until a new one arrives) and the ones not consumed are put back.
uint32_t dexi_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(kernel_in_isr()) return DexiFlagErrorISR;
    if((flags & DexiFlagError) != 0) return DexiFlagErrorParameter;

    KernelTask* self = kernel_task_current();
    const uint32_t start = dexi_get_tick();
    // Takes out every flag, which also collects those set before the call. From here `received` is
    // their only record, so each way out of the loop must reach the put-back below.
    uint32_t received = kernel_notify_clear_bits(self, kDexiThreadFlagsNotificationIndex, ~0u);
    uint32_t result;
    for(;;) {
        // Asked for all of 0x3, 0x5 is not enough, as only 0x1 matches; asked for any, it is. With
        // `flags` 0, waiting for all succeeds at once and waiting for any cannot succeed.
        bool satisfied = (options & DexiFlagWaitAll) != 0 ? (received & flags) == flags
                                                          : (received & flags) != 0;
        if(satisfied) {
            // The caller gets all flags present, even those it did not ask for: 0x7 for a request
            // of 0x3. Without NoClear only 0x3 is consumed, and 0x4 goes back.
            result = received;
            if((options & DexiFlagNoClear) == 0) received &= ~flags;
            break;
        }
        uint32_t remaining = timeout;
        if(timeout != DexiWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFA to 0x4
            // gives 10.
            uint32_t elapsed = dexi_get_tick() - start;
            // Worked out anew on each pass, so flags that do not satisfy the wait cannot extend
            // it. The comparison keeps a late pass from wrapping to a huge remainder.
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
        uint32_t arrived = 0;
        // With nothing remaining the kernel is not called at all, so a timeout of 0 only polls.
        // Otherwise the wait clears nothing on entry and the whole word on leaving, with the flags
        // handed over in `arrived`.
        if(remaining == 0 ||
           !kernel_notify_wait(kDexiThreadFlagsNotificationIndex, 0, ~0u, &arrived, remaining)) {
            result = timeout != 0 ? DexiFlagErrorTimeout : DexiFlagErrorResource;
            break;
        }
        received |= arrived;
    }
    // Runs after a timeout as well: a thread holding 0x1 that waits in vain for 0x2 still has 0x1
    // afterwards.
    if(received != 0) kernel_notify_set_bits(self, kDexiThreadFlagsNotificationIndex, received);
    return result;
}
