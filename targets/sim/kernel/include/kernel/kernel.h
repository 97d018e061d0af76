// The kernel the firmware runs on: tasks, notifications, queues, semaphores, mutexes, event
// groups, stream buffers and software timers on one CPU.
//
// On the simulated board every task is a host thread, but only one of them runs at a time: the
// highest-priority ready task. A task gives up the CPU only inside a call of this API. Interrupts
// raised by hardware models run when the current task next enters the kernel (outside critical
// sections) or when the CPU idles. Everything here is the firmware's side of the kernel; the
// simulator's side (clocks, interrupt sources, start and stop) is in kernel/machine.h.
//
// Objects are caller-owned records (static allocation): the caller provides the memory of the
// record and, for queues and stream buffers, the storage; the kernel never allocates on the
// firmware heap.
#pragma once

#include <cstddef>
#include <cstdint>

using KernelTick = uint32_t;

constexpr uint32_t kKernelPriorities = 32;
constexpr KernelTick kKernelWaitForever = 0xFFFFFFFF;
constexpr uint32_t kKernelTickRateHz = 1000;
constexpr uint32_t kKernelLocalStorageSlots = 2;
constexpr uint32_t kKernelNotificationWords = 3;

struct KernelTaskControl;  // kernel-private part of a task
struct KernelWaiters;      // kernel-private list of tasks blocked on an object

// A task record. The firmware embeds it (for example as the first member of its thread object),
// so the address of the record is the task's identity.
struct KernelTask {
    KernelTaskControl* control;
    // Thread-local storage slots; part of the record so that they stay readable after delete.
    void* local_storage[kKernelLocalStorageSlots];
};

using KernelTaskFunction = void (*)(void* argument);

enum class KernelTaskState : uint8_t { Running, Ready, Blocked, Suspended, Deleted, Invalid };

// ---- Scheduler, ticks, interrupt context -------------------------------------------------------

// Starts the scheduler: creates the idle task and the timer service task and runs the
// highest-priority ready task. Never returns to the caller on the device; on the simulated board
// the calling host thread stays parked here until the machine stops.
void kernel_start_scheduler();
bool kernel_is_scheduler_started();

KernelTick kernel_get_tick();  // also from interrupts

// Nestable critical section: interrupts are masked and no task switch happens until the
// outermost exit. Also usable before the scheduler starts and inside interrupt handlers.
void kernel_critical_enter();
void kernel_critical_exit();
// True inside an interrupt handler.
bool kernel_in_isr();
// True while a critical section is open (interrupts masked) in task context.
bool kernel_irqs_masked();
// Name of the interrupt being handled, or null outside interrupts.
const char* kernel_isr_name();
int kernel_isr_number();

// Scheduler suspension: no task switch until the matching resume; interrupts still run.
void kernel_suspend_all();
void kernel_resume_all();

// Busy-wait of the processor for `us` microseconds. In virtual time the device clock moves on by
// that much (hardware models and interrupts due meanwhile are served) instead of spinning.
void kernel_busy_wait_us(uint64_t us);

// ---- Tasks -------------------------------------------------------------------------------------

// Creates a task from a caller-owned record. `stack` and `stack_bytes` are the device's stack (the
// simulated board runs the task on a larger host stack and scales its use back to this budget).
// The task is Ready at once; a task of higher priority than the caller runs before this returns.
void kernel_task_create(KernelTask* task, const char* name, void* stack, size_t stack_bytes,
                        KernelTaskFunction function, void* argument, uint32_t priority);
// Deletes a task (null: the caller itself, which then never returns from this call). After the
// call returns the record may be reused or freed.
void kernel_task_delete(KernelTask* task);
KernelTask* kernel_task_current();  // null before the scheduler starts; in interrupts the interrupted task
KernelTask* kernel_task_idle();

void kernel_task_yield();
void kernel_task_delay(KernelTick ticks);
void kernel_task_suspend(KernelTask* task);  // null: the caller
void kernel_task_resume(KernelTask* task);
bool kernel_task_resume_from_isr(KernelTask* task);  // true if a switch is due on exit

void kernel_task_set_priority(KernelTask* task, uint32_t priority);  // null: the caller
uint32_t kernel_task_get_priority(KernelTask* task);
KernelTaskState kernel_task_get_state(KernelTask* task);
const char* kernel_task_get_name(KernelTask* task);

void* kernel_task_get_local(KernelTask* task, uint32_t slot);  // null task: the caller
void kernel_task_set_local(KernelTask* task, uint32_t slot, void* value);

// Stack bytes of the device budget that the task has never used.
size_t kernel_task_get_stack_never_used(KernelTask* task);
size_t kernel_task_get_stack_size(KernelTask* task);
void* kernel_task_get_stack_address(KernelTask* task);
// Run-time counter of the task and of the whole system, in microseconds of host CPU time spent
// running (wraps at 32 bits as on the device).
uint32_t kernel_task_get_run_time(KernelTask* task);
uint32_t kernel_get_total_run_time();
uint32_t kernel_get_isr_run_time();

// Enumeration: calls `visit` for every task that exists (created and not yet deleted).
// Must be called with the scheduler suspended or from a single task.
using KernelTaskVisitor = void (*)(KernelTask* task, void* context);
void kernel_task_for_each(KernelTaskVisitor visit, void* context);
size_t kernel_task_count();

// ---- Task notifications ------------------------------------------------------------------------
// Each task has kKernelNotificationWords words of 32 bits.

// ORs `bits` into the word; wakes the task if it waits on that word.
void kernel_notify_set_bits(KernelTask* task, uint32_t index, uint32_t bits);
bool kernel_notify_set_bits_from_isr(KernelTask* task, uint32_t index, uint32_t bits);
// Waits until the word is non-zero (or, if it already is, returns at once). `clear_on_entry` is
// cleared before waiting; on success `*value` receives the word and `clear_on_exit` is cleared.
// Returns false on time-out.
bool kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                        uint32_t* value, KernelTick timeout);
// Clears bits of a task's word and returns the word as it was.
uint32_t kernel_notify_clear_bits(KernelTask* task, uint32_t index, uint32_t bits);
uint32_t kernel_notify_peek(KernelTask* task, uint32_t index);

// ---- Queues ------------------------------------------------------------------------------------

struct KernelQueue {
    uint8_t* storage;
    size_t item_size;
    size_t capacity;
    size_t head;
    size_t count;
    KernelWaiters* readers;
    KernelWaiters* writers;
};
void kernel_queue_create(KernelQueue* queue, size_t capacity, size_t item_size, void* storage);
void kernel_queue_delete(KernelQueue* queue);
bool kernel_queue_send(KernelQueue* queue, const void* item, KernelTick timeout);
bool kernel_queue_send_front(KernelQueue* queue, const void* item, KernelTick timeout);
bool kernel_queue_receive(KernelQueue* queue, void* item, KernelTick timeout);
bool kernel_queue_peek(KernelQueue* queue, void* item, KernelTick timeout);
bool kernel_queue_send_from_isr(KernelQueue* queue, const void* item);
bool kernel_queue_receive_from_isr(KernelQueue* queue, void* item);
size_t kernel_queue_count(const KernelQueue* queue);
size_t kernel_queue_space(const KernelQueue* queue);
void kernel_queue_reset(KernelQueue* queue);

// ---- Semaphores (counting; a maximum of 1 is a binary semaphore) -------------------------------

struct KernelSemaphore {
    uint32_t count;
    uint32_t max_count;
    KernelWaiters* takers;
};
void kernel_semaphore_create(KernelSemaphore* semaphore, uint32_t max_count, uint32_t initial);
void kernel_semaphore_delete(KernelSemaphore* semaphore);
bool kernel_semaphore_take(KernelSemaphore* semaphore, KernelTick timeout);
bool kernel_semaphore_give(KernelSemaphore* semaphore);  // false when already at maximum
bool kernel_semaphore_take_from_isr(KernelSemaphore* semaphore);
bool kernel_semaphore_give_from_isr(KernelSemaphore* semaphore);
uint32_t kernel_semaphore_count(const KernelSemaphore* semaphore);

// ---- Mutexes (with priority inheritance) -------------------------------------------------------

struct KernelMutex {
    KernelTask* owner;
    uint32_t depth;
    bool recursive;
    KernelWaiters* takers;
};
void kernel_mutex_create(KernelMutex* mutex, bool recursive);
void kernel_mutex_delete(KernelMutex* mutex);
// Not from interrupts. A recursive mutex may be taken again by its owner.
bool kernel_mutex_take(KernelMutex* mutex, KernelTick timeout);
// False when the caller does not own it.
bool kernel_mutex_give(KernelMutex* mutex);
KernelTask* kernel_mutex_owner(const KernelMutex* mutex);

// ---- Event groups (24 usable bits) -------------------------------------------------------------

constexpr uint32_t kKernelEventBitsMask = 0x00FFFFFF;
struct KernelEventGroup {
    uint32_t bits;
    KernelWaiters* waiters;
};
void kernel_event_group_create(KernelEventGroup* group);
void kernel_event_group_delete(KernelEventGroup* group);
// Returns the bits as they were after setting and before waiters' clear-on-exit took effect.
uint32_t kernel_event_group_set(KernelEventGroup* group, uint32_t bits);
uint32_t kernel_event_group_set_from_isr(KernelEventGroup* group, uint32_t bits);
uint32_t kernel_event_group_clear(KernelEventGroup* group, uint32_t bits);  // bits before clearing
uint32_t kernel_event_group_get(const KernelEventGroup* group);
// Waits for any (or all) of `bits`. Returns true when satisfied, with `*value` the bits at the
// moment the condition held (before clearing); on time-out false with `*value` the current bits.
bool kernel_event_group_wait(KernelEventGroup* group, uint32_t bits, bool wait_all,
                             bool clear_on_exit, uint32_t* value, KernelTick timeout);

// ---- Stream buffers ----------------------------------------------------------------------------

struct KernelStreamBuffer {
    uint8_t* storage;
    size_t size;
    size_t head;
    size_t count;
    size_t trigger_level;
    KernelWaiters* readers;
    KernelWaiters* writers;
};
void kernel_stream_buffer_create(KernelStreamBuffer* buffer, size_t size, size_t trigger_level,
                                 void* storage);
void kernel_stream_buffer_delete(KernelStreamBuffer* buffer);
// Writes as many bytes as fit, waiting up to `timeout` for room for all of them.
size_t kernel_stream_buffer_send(KernelStreamBuffer* buffer, const void* data, size_t length,
                                 KernelTick timeout);
// Returns at once with what is there; when empty, waits until the trigger level is reached (or
// the time-out passes, then returns what arrived).
size_t kernel_stream_buffer_receive(KernelStreamBuffer* buffer, void* data, size_t length,
                                    KernelTick timeout);
size_t kernel_stream_buffer_send_from_isr(KernelStreamBuffer* buffer, const void* data,
                                          size_t length);
size_t kernel_stream_buffer_receive_from_isr(KernelStreamBuffer* buffer, void* data,
                                             size_t length);
size_t kernel_stream_buffer_available(const KernelStreamBuffer* buffer);
size_t kernel_stream_buffer_space(const KernelStreamBuffer* buffer);
void kernel_stream_buffer_reset(KernelStreamBuffer* buffer);

// ---- Software timers (callbacks run in the timer service task) ---------------------------------

using KernelTimerCallback = void (*)(void* context);
struct KernelTimer {
    KernelTimerCallback callback;
    void* context;
    KernelTick period;
    KernelTick expiry;
    bool periodic;
    bool active;
    KernelTimer* next;  // in the timer service's active list
};
// Priority of the timer service task (above every firmware thread but interrupts' deferred work).
constexpr uint32_t kKernelTimerTaskPriority = 30;
constexpr size_t kKernelTimerQueueLength = 16;

void kernel_timer_create(KernelTimer* timer, KernelTimerCallback callback, void* context,
                         bool periodic);
// Commands go through the timer service's queue; false when the queue stayed full for `timeout`.
bool kernel_timer_start(KernelTimer* timer, KernelTick period, KernelTick timeout);
bool kernel_timer_stop(KernelTimer* timer, KernelTick timeout);
bool kernel_timer_delete(KernelTimer* timer, KernelTick timeout);
bool kernel_timer_is_active(const KernelTimer* timer);
KernelTick kernel_timer_expiry(const KernelTimer* timer);
using KernelPendedFunction = void (*)(void* context, uint32_t argument);
bool kernel_timer_pend_function_call(KernelPendedFunction function, void* context,
                                     uint32_t argument, KernelTick timeout);
bool kernel_timer_pend_function_call_from_isr(KernelPendedFunction function, void* context,
                                              uint32_t argument);
