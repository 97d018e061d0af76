// Private state of the simulated CPU, shared by the kernel's source files.
//
// One host mutex (`Cpu::lock`) guards everything here. Every task is a fiber on one host thread,
// the CPU thread (the boot context's thread); the fiber of the task in `current` is the one that
// runs. The lock stays held across a switch: the fiber that is switched to goes on holding it.
// Interrupt handlers and model callbacks run on the CPU thread's own stack (the machine context),
// never on a task's stack, as handlers use the main stack on the device.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <mutex>
#include <string>
#include <pthread.h>
#include <unordered_set>
#include <vector>

#include "fibers.h"
#include "kernel/kernel.h"
#include "kernel/machine.h"

// Thrown on a host thread that is not the CPU to end it when the machine shuts down.
struct TaskTerminated {};

// The kernel's lock. It remembers which host thread holds it, so that a fatal error found inside
// the kernel can let go of it before the crash path (firmware code) runs.
class CpuMutex {
public:
    void lock() {
        mutex_.lock();
        owner_.store(thread_token(), std::memory_order_relaxed);
    }
    void unlock() {
        owner_.store(nullptr, std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        owner_.store(thread_token(), std::memory_order_relaxed);
        return true;
    }
    bool held_by_caller() const { return owner_.load(std::memory_order_relaxed) == thread_token(); }

private:
    // An address of the calling thread's own, cheaper to take than its thread id.
    static const void* thread_token() {
        static thread_local const char token = 0;
        return &token;
    }
    std::mutex mutex_;
    std::atomic<const void*> owner_{nullptr};
};

enum class Wake : uint8_t { None, Signalled, Timeout, Resumed };

struct KernelTaskControl {
    KernelTask* record = nullptr;
    std::string name;
    KernelTaskFunction function = nullptr;
    void* argument = nullptr;
    uint32_t priority = 0;       // effective (may be raised by priority inheritance)
    uint32_t base_priority = 0;  // as set by the firmware
    std::vector<KernelMutex*> mutexes_held;  // for giving back lent priority
    KernelTaskState state = KernelTaskState::Ready;
    uint64_t ready_sequence = 0;  // FIFO order among ready tasks of one priority

    // Blocking.
    KernelWaiters* waiting_on = nullptr;
    KernelTaskControl* next_waiter = nullptr;
    MachineTime deadline = kMachineTimeNever;
    Wake wake = Wake::None;
    int notify_waiting_index = -1;

    // Event group hand-off: what the task waits for and what it got.
    uint32_t group_bits = 0;
    bool group_wait_all = false;
    bool group_clear = false;
    uint32_t group_result = 0;

    std::array<uint32_t, kKernelNotificationWords> notify_value{};
    std::array<bool, kKernelNotificationWords> notify_pending{};

    Fiber fiber;
    void* device_stack = nullptr;
    size_t device_stack_size = 0;

    uint64_t run_time_us = 0;  // device time in virtual time, host time in real time
    bool is_idle = false;

    // Where the scheduler files the task (see cpu_refile): its place among the ready tasks of its
    // priority, and among the blocked tasks with a deadline.
    uint64_t creation_number = 0;
    KernelTaskControl* ready_previous = nullptr;
    KernelTaskControl* ready_next = nullptr;
    bool filed_ready = false;
    uint32_t filed_priority = 0;
    uint64_t filed_sequence = 0;
    bool filed_timed = false;
    MachineTime filed_deadline = kMachineTimeNever;
};

// The ready tasks: a list per priority in ready_sequence order (the order the scheduler takes them
// in) and a bitmap of the priorities that have any, so the highest ready task is found at once.
struct ReadyLists {
    uint32_t bitmap = 0;
    std::array<KernelTaskControl*, kKernelPriorities> head{};
    std::array<KernelTaskControl*, kKernelPriorities> tail{};
};

// Blocked tasks with a deadline, by deadline and then creation (the order their waits end in).
using TimedTasks = std::set<std::tuple<MachineTime, uint64_t, KernelTaskControl*>>;

struct KernelWaiters {
    KernelTaskControl* head = nullptr;
};

struct IrqSlot {
    const char* name = nullptr;
    MachineIrqHandler handler = nullptr;
    void* context = nullptr;
    bool pending = false;
};

constexpr int kIrqCount = 256;

struct ModelEvent {
    MachineEventId id;
    std::function<void()> callback;
};

using CpuLock = std::unique_lock<CpuMutex>;

struct Cpu {
    CpuMutex lock;
    MachineClock clock = MachineClock::Virtual;
    MachineTime virtual_now = 0;
    uint64_t real_base_us = 0;

    bool started = false;
    KernelTaskControl* current = nullptr;
    KernelTaskControl* idle = nullptr;
    std::vector<KernelTaskControl*> tasks;      // existing tasks, in creation order
    uint64_t tasks_created = 0;
    ReadyLists ready;
    TimedTasks timed;
    std::vector<KernelTaskControl*> graveyard;  // deleted, stack still to be unmapped
    // Wait lists of live objects: freed with the machine, since firmware objects are never
    // deleted when a machine is shut down.
    std::unordered_set<KernelWaiters*> waiters;
    uint64_t ready_sequence = 0;
    uint64_t switched_in_at_us = 0;  // when `current` got the CPU (host time; real time only)

    // The CPU thread's own context: where interrupts and model callbacks run.
    Fiber machine;
    Fiber* executing = nullptr;  // the fiber that runs on the CPU thread now (null before the start)
    const std::function<void()>* machine_work = nullptr;  // what a task asked the machine context to run
    Fiber* machine_caller = nullptr;                      // the fiber that asked
    Fiber exit;           // the end of the CPU thread, reached when the machine shuts down
    bool exit_set = false;
    const std::function<void()>* boot_entry = nullptr;

    int critical_nesting = 0;
    int suspend_nesting = 0;
    bool switch_pending = false;
    bool in_isr = false;
    int isr_number = -1;
    uint64_t isr_time_us = 0;
    std::array<IrqSlot, kIrqCount> irqs{};
    int irqs_pending = 0;

    std::multimap<MachineTime, ModelEvent> events;
    MachineEventId next_event_id = 1;
    int holds = 0;

    MachineTime stop_time = kMachineTimeNever;
    MachineStop stop_reason = MachineStop::None;
    MachineStopHandler stop_handler = nullptr;
    bool shutting_down = false;
    // Set by the first machine_run_until: until then the CPU thread runs nothing, so that how far
    // the device gets before its stop time is known never depends on how soon the host asks.
    bool run_requested = false;

    MachineFaultHandler fault_handler = nullptr;

    std::condition_variable_any idle_wake;     // the idle CPU waits here for interrupts and holds
    std::condition_variable_any host_waiters;  // machine_run_until waits here
    std::condition_variable_any parked;        // a stopped CPU waits here for the shut-down
};

inline Cpu& cpu() {
    static Cpu* instance = new Cpu;
    return *instance;
}

// The task whose code calls (null on host threads other than the CPU, and before the scheduler
// starts).
KernelTaskControl* cpu_self();
bool cpu_is_cpu_thread();
void cpu_mark_firmware_thread();

uint64_t host_now_us();
MachineTime cpu_now();  // device time; call with the lock held
uint64_t cpu_tick64();  // device ticks (ms)
MachineTime cpu_deadline_after_ticks(KernelTick ticks);

// Every API call enters the kernel through this: it takes the lock, switches the firmware heap
// redirection off for kernel bookkeeping, charges the call, advances real time and serves pending
// interrupts.
class KernelCall {
public:
    KernelCall();
    ~KernelCall() = default;
    CpuLock& lock() { return lock_; }

private:
    MachineHostHeapScope host_heap_;
    CpuLock lock_;
};

[[noreturn]] void kernel_fatal(const char* what);
// What every kernel call of a task costs in virtual time (its run-time figures).
void cpu_charge_kernel_entry();
// Runs `work` on the machine context (the CPU thread's own stack) with the lock held.
void cpu_on_machine(const std::function<void()>& work);
// Task stacks: the host stack that backs a device budget, and the check of the budget.
size_t cpu_stack_scale();
void cpu_check_stack(KernelTaskControl* task);

// Scheduling primitives (lock held).
// Files a task by its state, priority, ready_sequence and deadline: call after changing any of them.
void cpu_refile(KernelTaskControl* task);
void cpu_make_ready(KernelTaskControl* task, Wake reason);
KernelTaskControl* cpu_highest_ready();
// Makes `next` the running task and wakes its host thread (the caller's state is already set).
void cpu_give_cpu_to(KernelTaskControl* next);
// Gives up the CPU: the caller's state must already be set to something other than Running
// (Ready for a yield). Returns when the caller is current again.
void cpu_switch_away(CpuLock& lock);
// Switches to a higher-priority ready task if one exists and switching is allowed now.
void cpu_preempt_if_needed(CpuLock& lock);
// Blocks the caller on `waiters` (may be null: a notification wait) until woken or `deadline`.
Wake cpu_block(CpuLock& lock, KernelWaiters* waiters, MachineTime deadline);
void cpu_wake_all(KernelWaiters* waiters);
void cpu_remove_waiter(KernelTaskControl* task);
// Checks that the caller may block now (a task context with the scheduler running).
void cpu_check_may_block();
// Serves due model events and time-outs up to the current time.
void cpu_process_time(CpuLock& lock);
void cpu_deliver_interrupts(CpuLock& lock);

MachineTime cpu_earliest_deadline();
[[noreturn]] void cpu_raise_fault(const MachineFault& fault);
void cpu_create_fiber(KernelTaskControl* task);
size_t cpu_host_stack_used(const KernelTaskControl* task);
void cpu_reap_graveyard(CpuLock& lock);
// Removes a task; a task that deletes itself never returns from this.
void cpu_delete_task(KernelTaskControl* task);
// Gives a mutex owner back the priority it has without the waiters that left.
void cpu_update_inherited_priority(KernelTaskControl* owner);
KernelTaskControl* cpu_create_task(KernelTask* record, const char* name, void* stack, size_t stack_bytes,
                                   KernelTaskFunction function, void* argument, uint32_t priority);
void kernel_timer_service_start();

KernelWaiters* waiters_new();
void waiters_delete(KernelWaiters* waiters);

// Waits on `waiters` until `ready()` holds or the time-out passes. Returns ready().
template <typename Ready>
bool cpu_wait_for(CpuLock& lock, KernelWaiters* waiters, KernelTick timeout, Ready ready) {
    if (ready()) return true;
    if (timeout == 0) return false;
    cpu_check_may_block();
    const MachineTime deadline =
        timeout == kKernelWaitForever ? kMachineTimeNever : cpu_deadline_after_ticks(timeout);
    for (;;) {
        const Wake wake = cpu_block(lock, waiters, deadline);
        if (ready()) return true;
        if (wake == Wake::Timeout || cpu_now() >= deadline) return false;
    }
}
