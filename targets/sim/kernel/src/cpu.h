// Private state of the simulated CPU, shared by the kernel's source files.
//
// One host mutex (`Cpu::lock`) guards everything here. The host thread of the task in `current`
// is the only one that runs firmware code; every other task thread waits on its own condition
// variable until it is made current. Interrupt handlers run on the host thread of the current task
// (or of the idle task), with `in_isr` set.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/machine.h"

// Thrown inside a task's kernel call to unwind its host thread when the task is deleted or the
// machine shuts down. It is never seen by firmware code that does not catch everything.
struct TaskTerminated {};

enum class Wake : uint8_t { None, Signalled, Timeout, Resumed };

struct KernelTaskControl {
    KernelTask* record = nullptr;
    std::string name;
    KernelTaskFunction function = nullptr;
    void* argument = nullptr;
    uint32_t priority = 0;       // effective (may be raised by priority inheritance)
    uint32_t base_priority = 0;  // as set by the firmware
    uint32_t mutexes_held = 0;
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

    // Host thread.
    std::condition_variable cpu;
    std::atomic<bool> terminate{false};
    pthread_t thread{};
    bool thread_started = false;
    uint8_t* host_stack = nullptr;
    size_t host_stack_size = 0;
    void* device_stack = nullptr;
    size_t device_stack_size = 0;

    uint64_t run_time_us = 0;
    bool is_idle = false;
};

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

struct Cpu {
    std::mutex lock;
    MachineClock clock = MachineClock::Virtual;
    MachineTime virtual_now = 0;
    uint64_t real_base_us = 0;

    bool started = false;
    KernelTaskControl* current = nullptr;
    KernelTaskControl* idle = nullptr;
    std::vector<KernelTaskControl*> tasks;      // existing tasks, in creation order
    std::vector<KernelTaskControl*> graveyard;  // deleted, host thread still to be joined
    // Wait lists of live objects: freed with the machine, since firmware objects are never
    // deleted when a machine is shut down.
    std::unordered_set<KernelWaiters*> waiters;
    uint64_t ready_sequence = 0;
    uint64_t switched_in_at_us = 0;  // host time when `current` got the CPU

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

    std::condition_variable idle_wake;     // the idle CPU waits here for interrupts and holds
    std::condition_variable host_waiters;  // machine_run_until waits here
    std::condition_variable boot_parked;   // the boot context waits here after starting
};

Cpu& cpu();

// Thread-local identity of the calling host thread.
KernelTaskControl* cpu_self();
void cpu_set_self(KernelTaskControl* task);
void cpu_mark_firmware_thread();

uint64_t host_now_us();
MachineTime cpu_now();  // device time; call with the lock held
uint64_t cpu_tick64();  // device ticks (ms)
MachineTime cpu_deadline_after_ticks(KernelTick ticks);

using CpuLock = std::unique_lock<std::mutex>;

// Every API call enters the kernel through this: it takes the lock, switches the firmware heap
// redirection off for kernel bookkeeping, advances real time and serves pending interrupts.
class KernelCall {
public:
    KernelCall();
    ~KernelCall() = default;
    CpuLock& lock() { return lock_; }
    // True when the calling thread is being unwound (deleted task, machine shut down): the call
    // must return at once without touching kernel state.
    bool unwinding() const { return unwinding_; }

private:
    MachineHostHeapScope host_heap_;
    CpuLock lock_;
    bool unwinding_ = false;
};

[[noreturn]] void kernel_fatal(const char* what);

// Scheduling primitives (lock held).
void cpu_make_ready(KernelTaskControl* task, Wake reason);
KernelTaskControl* cpu_highest_ready();
// Makes `next` the running task and wakes its host thread (the caller's state is already set).
void cpu_give_cpu_to(KernelTaskControl* next);
// Gives up the CPU: the caller's state must already be set to something other than Running
// (Ready for a yield). Returns when the caller is current again; throws TaskTerminated.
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
