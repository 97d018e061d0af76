// The one CPU of the simulated board: who runs, when time moves, when interrupts are served.
//
// Every task is a fiber on one host thread, the CPU thread, which is the boot context's thread.
// A hand-off swaps fibers while the kernel's lock stays held; the fiber switched to goes on
// holding it. Interrupt handlers and model callbacks run on the CPU thread's own stack (the
// machine context), so they neither count against a task's stack nor see a task's frames.
//
// Time moves in two ways. In real time it follows the host's monotonic clock and is read at every
// kernel entry. In virtual time it moves only when the idle task runs (every task is blocked) or
// code busy-waits; it then steps from one deadline of tasks and model events to the next, serving
// each as it falls due.
#include "cpu.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void cpu_install_fault_handlers();
void cpu_restore_signal_stack();

namespace {

thread_local bool tls_cpu_thread = false;  // the boot context's thread, which runs every task
thread_local bool tls_firmware_thread = false;
thread_local int tls_host_heap_depth = 0;
thread_local bool tls_in_fault = false;
std::thread boot_thread;

// In virtual time the run-time counters ("top") count device time: the clock moves only while
// the CPU idles or spins, so each kernel entry and each interrupt also costs the code that made
// it this much, without moving the clock. The figures are then the same from run to run.
constexpr uint64_t kKernelEntryCostUs = 1;
constexpr uint64_t kInterruptCostUs = 2;

constexpr size_t kHostStackReserve = 256 * 1024;
constexpr size_t kBootStackSize = 8 * 1024 * 1024;  // the boot context and, later, handlers
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizerStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kSanitizerStackFactor = 4;
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif

}  // namespace

KernelTaskControl* cpu_self() { return tls_cpu_thread ? cpu().current : nullptr; }
bool cpu_is_cpu_thread() { return tls_cpu_thread; }
void cpu_mark_firmware_thread() { tls_firmware_thread = true; }

bool machine_thread_uses_device_heap() { return tls_firmware_thread && tls_host_heap_depth == 0; }
MachineHostHeapScope::MachineHostHeapScope() { ++tls_host_heap_depth; }
MachineHostHeapScope::~MachineHostHeapScope() { --tls_host_heap_depth; }

uint64_t host_now_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

MachineTime cpu_now() {
    Cpu& c = cpu();
    if (c.clock == MachineClock::Virtual) return c.virtual_now;
    return host_now_us() - c.real_base_us;
}

uint64_t cpu_tick64() { return cpu_now() / 1000; }

MachineTime cpu_deadline_after_ticks(KernelTick ticks) {
    return (cpu_tick64() + ticks) * 1000;
}

size_t cpu_stack_scale() { return kMachineStackScale * kSanitizerStackFactor; }

// ---- Faults ------------------------------------------------------------------------------------

static const char* fault_text(const MachineFault& fault) {
    switch (fault.kind) {
    case MachineFaultKind::KernelMisuse: return fault.message;
    case MachineFaultKind::MemoryAccess: return "memory access fault";
    case MachineFaultKind::BusError: return "bus fault";
    case MachineFaultKind::DivideByZero: return "division by zero";
    case MachineFaultKind::Undefined: return "undefined instruction";
    case MachineFaultKind::StackOverflow: return "stack overflow";
    }
    return "fault";
}

[[noreturn]] void cpu_raise_fault(const MachineFault& fault) {
    Cpu& c = cpu();
    // The crash path is firmware code: it enters the kernel and uses the device heap.
    if (c.lock.held_by_caller()) c.lock.unlock();
    if (tls_cpu_thread && c.fault_handler != nullptr && !tls_in_fault) {
        tls_in_fault = true;
        tls_host_heap_depth = 0;
        c.fault_handler(fault);
    }
    std::fprintf(stderr, "\r\nkernel: %s\r\n", fault_text(fault));
    std::fflush(stderr);
    machine_stop(MachineStop::Halt);
}

void kernel_fatal(const char* what) {
    cpu_raise_fault(MachineFault{MachineFaultKind::KernelMisuse, what, 0, false, false});
}

void machine_set_fault_handler(MachineFaultHandler handler) { cpu().fault_handler = handler; }

void cpu_check_stack(KernelTaskControl* task) {
    if (task == nullptr || task->device_stack_size == 0) return;
    if (fiber_stack_exceeded(&task->fiber, task->device_stack_size * cpu_stack_scale())) {
        cpu_raise_fault(MachineFault{MachineFaultKind::StackOverflow, nullptr, 0, false, false});
    }
}

KernelWaiters* waiters_new() {
    MachineHostHeapScope host;
    std::lock_guard<CpuMutex> guard(cpu().lock);
    auto* waiters = new KernelWaiters;
    cpu().waiters.insert(waiters);
    return waiters;
}

// Called with the lock held.
void waiters_delete(KernelWaiters* waiters) {
    if (waiters == nullptr) return;
    MachineHostHeapScope host;
    if (waiters->head != nullptr) kernel_fatal("object deleted while tasks wait on it");
    cpu().waiters.erase(waiters);
    delete waiters;
}

// ---- Fibers ------------------------------------------------------------------------------------

// Switches from the fiber that runs now (`from`) to the task `next`, already made current.
static void switch_to(Fiber* from, KernelTaskControl* next) {
    Cpu& c = cpu();
    from->host_heap_depth = tls_host_heap_depth;
    c.executing = &next->fiber;
    fiber_switch(from, &next->fiber);
    tls_host_heap_depth = from->host_heap_depth;
}

void cpu_on_machine(const std::function<void()>& work) {
    Cpu& c = cpu();
    // Another host thread (a model's, a test's) runs it on its own stack: the fibers belong to the
    // CPU thread, and switching them from elsewhere would put two threads on one stack.
    if (!tls_cpu_thread || c.executing == nullptr || c.executing == &c.machine) {
        work();
        return;
    }
    Fiber* from = c.executing;
    c.machine_work = &work;
    c.machine_caller = from;
    from->host_heap_depth = tls_host_heap_depth;
    c.executing = &c.machine;
    fiber_switch(from, &c.machine);
    tls_host_heap_depth = from->host_heap_depth;
}

// The machine context after the scheduler started: runs what tasks ask of it, for ever.
[[noreturn]] static void machine_loop() {
    Cpu& c = cpu();
    for (;;) {
        Fiber* caller = c.machine_caller;
        tls_host_heap_depth = 1;  // kernel bookkeeping; handlers and callbacks set their own
        (*c.machine_work)();
        c.executing = caller;
        fiber_switch(&c.machine, caller);
    }
}

// ---- Scheduling ---------------------------------------------------------------------------------

void cpu_remove_waiter(KernelTaskControl* task) {
    if (task->waiting_on != nullptr) {
        KernelTaskControl** link = &task->waiting_on->head;
        while (*link != nullptr && *link != task) link = &(*link)->next_waiter;
        if (*link == task) *link = task->next_waiter;
    }
    task->waiting_on = nullptr;
    task->next_waiter = nullptr;
    task->notify_waiting_index = -1;
}

static void unlink_ready(ReadyLists& ready, KernelTaskControl* task) {
    const uint32_t priority = task->filed_priority;
    (task->ready_previous != nullptr ? task->ready_previous->ready_next : ready.head[priority]) = task->ready_next;
    (task->ready_next != nullptr ? task->ready_next->ready_previous : ready.tail[priority]) = task->ready_previous;
    if (ready.head[priority] == nullptr) ready.bitmap &= ~(1u << priority);
    task->ready_previous = task->ready_next = nullptr;
    task->filed_ready = false;
}

// Into its priority's list by ready_sequence; almost always at the end.
static void link_ready(ReadyLists& ready, KernelTaskControl* task) {
    const uint32_t priority = task->priority;
    KernelTaskControl* after = ready.tail[priority];
    while (after != nullptr && after->ready_sequence > task->ready_sequence) after = after->ready_previous;
    task->ready_previous = after;
    task->ready_next = after != nullptr ? after->ready_next : ready.head[priority];
    (after != nullptr ? after->ready_next : ready.head[priority]) = task;
    (task->ready_next != nullptr ? task->ready_next->ready_previous : ready.tail[priority]) = task;
    ready.bitmap |= 1u << priority;
    task->filed_ready = true;
    task->filed_priority = priority;
    task->filed_sequence = task->ready_sequence;
}

void cpu_refile(KernelTaskControl* task) {
    Cpu& c = cpu();
    const bool ready = task->state == KernelTaskState::Ready;
    if (task->filed_ready &&
        (!ready || task->filed_priority != task->priority || task->filed_sequence != task->ready_sequence)) {
        unlink_ready(c.ready, task);
    }
    if (ready && !task->filed_ready) link_ready(c.ready, task);

    const bool timed = task->state == KernelTaskState::Blocked && task->deadline != kMachineTimeNever;
    if (task->filed_timed == timed && (!timed || task->filed_deadline == task->deadline)) return;
    MachineHostHeapScope host;
    if (task->filed_timed) {
        c.timed.erase({task->filed_deadline, task->creation_number, task});
        task->filed_timed = false;
    }
    if (timed) {
        c.timed.insert({task->deadline, task->creation_number, task});
        task->filed_timed = true;
        task->filed_deadline = task->deadline;
    }
}

void cpu_make_ready(KernelTaskControl* task, Wake reason) {
    cpu_remove_waiter(task);
    task->deadline = kMachineTimeNever;
    task->wake = reason;
    task->state = KernelTaskState::Ready;
    task->ready_sequence = ++cpu().ready_sequence;
    cpu_refile(task);
}

void cpu_wake_all(KernelWaiters* waiters) {
    while (waiters->head != nullptr) cpu_make_ready(waiters->head, Wake::Signalled);
}

// The highest priority first, and the one longest ready among equals.
KernelTaskControl* cpu_highest_ready() {
    const ReadyLists& ready = cpu().ready;
    if (ready.bitmap == 0) return nullptr;
    return ready.head[31 - __builtin_clz(ready.bitmap)];
}

// Real time: the task that leaves the CPU is charged the host time it had it.
static void account_switch_out(KernelTaskControl* task) {
    Cpu& c = cpu();
    if (c.clock == MachineClock::Virtual) return;
    const uint64_t now = host_now_us();
    if (task != nullptr) task->run_time_us += now - c.switched_in_at_us;
    c.switched_in_at_us = now;
}

// Virtual time: charges device time to what runs now (an interrupt handler or the current task).
static void charge(uint64_t us) {
    Cpu& c = cpu();
    if (c.clock != MachineClock::Virtual || !c.started) return;
    if (c.in_isr) {
        c.isr_time_us += us;
    } else if (c.current != nullptr) {
        c.current->run_time_us += us;
    }
}

void cpu_give_cpu_to(KernelTaskControl* next) {
    Cpu& c = cpu();
    account_switch_out(c.current);
    c.current = next;
    next->state = KernelTaskState::Running;
    cpu_refile(next);
}

void cpu_switch_away(CpuLock&) {
    Cpu& c = cpu();
    KernelTaskControl* self = c.current;
    if (c.executing != &self->fiber) kernel_fatal("task switch outside the running task");
    // The device kernel checks the stack of the task it switches out; so does this one.
    cpu_check_stack(self);
    KernelTaskControl* next = cpu_highest_ready();
    if (next == nullptr) kernel_fatal("no task is ready (the idle task is missing)");
    if (next == self) {
        self->state = KernelTaskState::Running;
        cpu_refile(self);
        return;
    }
    cpu_give_cpu_to(next);
    switch_to(&self->fiber, next);
}

static bool switching_allowed() {
    const Cpu& c = cpu();
    return c.started && !c.in_isr && c.critical_nesting == 0 && c.suspend_nesting == 0 &&
           c.current != nullptr && c.current == cpu_self() && c.executing == &c.current->fiber;
}

void cpu_preempt_if_needed(CpuLock& lock) {
    Cpu& c = cpu();
    if (!c.started) return;
    if (!switching_allowed()) {
        c.switch_pending = true;
        return;
    }
    c.switch_pending = false;
    KernelTaskControl* best = cpu_highest_ready();
    if (best == nullptr || best->priority <= c.current->priority) return;
    // The preempted task keeps its place at the front of its priority.
    c.current->state = KernelTaskState::Ready;
    cpu_refile(c.current);
    cpu_switch_away(lock);
}

void cpu_check_may_block() {
    const Cpu& c = cpu();
    if (!c.started) kernel_fatal("blocking call before the scheduler started");
    if (c.in_isr) kernel_fatal("blocking call in an interrupt handler");
    if (c.critical_nesting > 0) kernel_fatal("blocking call inside a critical section");
    if (c.suspend_nesting > 0) kernel_fatal("blocking call with the scheduler suspended");
    if (c.current != cpu_self()) kernel_fatal("blocking call from a task that is not running");
}

Wake cpu_block(CpuLock& lock, KernelWaiters* waiters, MachineTime deadline) {
    Cpu& c = cpu();
    KernelTaskControl* self = c.current;
    self->state = KernelTaskState::Blocked;
    self->wake = Wake::None;
    self->deadline = deadline;
    if (waiters != nullptr) {
        // Highest priority first, FIFO among equals.
        KernelTaskControl** link = &waiters->head;
        while (*link != nullptr && (*link)->priority >= self->priority) link = &(*link)->next_waiter;
        self->next_waiter = *link;
        *link = self;
        self->waiting_on = waiters;
    }
    cpu_refile(self);
    cpu_switch_away(lock);
    return self->wake;
}

// ---- Time, model events and interrupts ----------------------------------------------------------

MachineTime cpu_earliest_deadline() {
    Cpu& c = cpu();
    MachineTime earliest = c.timed.empty() ? kMachineTimeNever : std::get<0>(*c.timed.begin());
    if (!c.events.empty() && c.events.begin()->first < earliest) earliest = c.events.begin()->first;
    return earliest;
}

// Model events run on the machine context and outside the lock: they may raise interrupts or
// schedule more events. Their host time is nobody's run time.
static void run_due_events(CpuLock& lock) {
    Cpu& c = cpu();
    while (!c.events.empty() && c.events.begin()->first <= cpu_now()) {
        auto node = c.events.extract(c.events.begin());
        const uint64_t started = c.clock == MachineClock::Real ? host_now_us() : 0;
        lock.unlock();
        {
            MachineHostHeapScope host;
            node.mapped().callback();
            std::function<void()> discard = std::move(node.mapped().callback);
        }
        lock.lock();
        if (c.clock == MachineClock::Real) c.switched_in_at_us += host_now_us() - started;
    }
}

void cpu_process_time(CpuLock& lock) {
    Cpu& c = cpu();
    if (!c.events.empty() && c.events.begin()->first <= cpu_now()) {
        cpu_on_machine([&] { run_due_events(lock); });
    }
    const MachineTime now = cpu_now();
    if (c.timed.empty() || std::get<0>(*c.timed.begin()) > now) return;
    // Waits that end together end in creation order.
    MachineHostHeapScope host;
    std::vector<KernelTaskControl*> due;
    for (auto it = c.timed.begin(); it != c.timed.end() && std::get<0>(*it) <= now; ++it) due.push_back(std::get<2>(*it));
    std::sort(due.begin(), due.end(), [](const KernelTaskControl* a, const KernelTaskControl* b) {
        return a->creation_number < b->creation_number;
    });
    for (KernelTaskControl* task : due) cpu_make_ready(task, Wake::Timeout);
}

static bool interrupts_deliverable() {
    const Cpu& c = cpu();
    return c.started && c.irqs_pending > 0 && !c.in_isr && c.critical_nesting == 0;
}

static void run_pending_handlers(CpuLock& lock) {
    Cpu& c = cpu();
    while (interrupts_deliverable()) {
        int number = 0;
        while (!c.irqs[number].pending) ++number;
        IrqSlot& slot = c.irqs[number];
        slot.pending = false;
        --c.irqs_pending;
        if (slot.handler == nullptr) continue;
        c.in_isr = true;
        c.isr_number = number;
        charge(kInterruptCostUs);
        const uint64_t started = c.clock == MachineClock::Real ? host_now_us() : 0;
        lock.unlock();
        {
            // The handler is firmware code: its heap calls are the firmware's, even though the
            // kernel call it runs in has the host heap on for the kernel's own bookkeeping.
            const int host_heap_depth = tls_host_heap_depth;
            tls_host_heap_depth = 0;
            slot.handler(slot.context);
            tls_host_heap_depth = host_heap_depth;
        }
        lock.lock();
        if (c.clock == MachineClock::Real) {
            const uint64_t spent = host_now_us() - started;
            c.isr_time_us += spent;
            c.switched_in_at_us += spent;
        }
        c.in_isr = false;
        c.isr_number = -1;
    }
}

void cpu_deliver_interrupts(CpuLock& lock) {
    if (!interrupts_deliverable()) return;
    cpu_on_machine([&] { run_pending_handlers(lock); });
}

static void check_stop_time_real(CpuLock& lock);
[[noreturn]] static void park_forever(CpuLock& lock);

void cpu_charge_kernel_entry() { charge(kKernelEntryCostUs); }

KernelCall::KernelCall() : lock_(cpu().lock) {
    Cpu& c = cpu();
    if (c.shutting_down && tls_cpu_thread) park_forever(lock_);
    KernelTaskControl* self = cpu_self();
    if (!c.started || c.in_isr || self == nullptr || c.executing != &self->fiber) return;
    charge(kKernelEntryCostUs);
    if (c.clock == MachineClock::Real) {
        cpu_process_time(lock_);
        check_stop_time_real(lock_);
    }
    cpu_deliver_interrupts(lock_);
    cpu_preempt_if_needed(lock_);
}

// Virtual time: the processor spins, so the clock moves, and what falls due meanwhile is served
// at its own time, in order: model events, interrupts (when the spinning code may take them) and
// tasks whose waits end (which may take the CPU from a spinning task).
static void busy_wait_virtual(CpuLock& lock, uint64_t us) {
    Cpu& c = cpu();
    const MachineTime end = c.virtual_now + us;
    for (;;) {
        if (c.holds > 0) {
            // A model still waits on the host for input that is due: the clock waits with it.
            // On the machine context, like the idle task's waits: host timing stays off task stacks.
            cpu_on_machine([&] { c.idle_wake.wait(lock, [&] { return c.holds == 0 || c.shutting_down; }); });
            if (c.shutting_down) park_forever(lock);
        }
        const MachineTime step_to = std::min(end, std::max(c.virtual_now, cpu_earliest_deadline()));
        charge(step_to - c.virtual_now);
        c.virtual_now = step_to;
        cpu_process_time(lock);
        if (c.started && !c.in_isr && c.current != nullptr && c.current == cpu_self()) {
            cpu_deliver_interrupts(lock);
            cpu_preempt_if_needed(lock);
        }
        if (c.virtual_now >= end) return;
    }
}

void kernel_busy_wait_us(uint64_t us) {
    KernelCall call;
    Cpu& c = cpu();
    if (c.clock == MachineClock::Virtual) {
        busy_wait_virtual(call.lock(), us);
        return;
    }
    const uint64_t until = host_now_us() + us;
    call.lock().unlock();
    while (host_now_us() < until) {
    }
    call.lock().lock();
    if (c.started && !c.in_isr) cpu_process_time(call.lock());
}

// ---- Stopping ------------------------------------------------------------------------------------

// Parks the CPU for good: used once the machine stopped for a reason that ends firmware
// execution. At the shut-down the CPU thread leaves every stack as it is (no firmware frame is
// unwound) and ends.
[[noreturn]] static void park_forever(CpuLock& lock) {
    Cpu& c = cpu();
    c.parked.wait(lock, [&] { return c.shutting_down; });
    if (tls_cpu_thread && c.exit_set) {
        c.lock.unlock();
        fiber_leave(&c.exit);
    }
    throw TaskTerminated{};
}

static void announce_stop(MachineStop reason) {
    Cpu& c = cpu();
    c.stop_reason = reason;
    c.host_waiters.notify_all();
}

static void stop_at_stop_time(CpuLock& lock) {
    Cpu& c = cpu();
    if (c.stop_handler != nullptr) {
        lock.unlock();
        c.stop_handler(MachineStop::StopTime);
        lock.lock();
    }
    announce_stop(MachineStop::StopTime);
}

static void check_stop_time_real(CpuLock& lock) {
    Cpu& c = cpu();
    if (cpu_now() < c.stop_time || c.stop_reason != MachineStop::None) return;
    stop_at_stop_time(lock);
}

void machine_stop(MachineStop reason) {
    Cpu& c = cpu();
    if (c.lock.held_by_caller()) c.lock.unlock();
    if (c.stop_handler != nullptr) c.stop_handler(reason);
    CpuLock lock(c.lock);
    announce_stop(reason);
    park_forever(lock);
}

// ---- The idle task ----------------------------------------------------------------------------------

// The idle task waits for the host on the machine context: how deep the host's wait goes depends
// on host timing, and it must not show in the idle task's stack figures, which "top" prints and a
// run in virtual time reproduces.
static void idle_wait(CpuLock& lock) {
    cpu_on_machine([&] { cpu().idle_wake.wait(lock); });
}

static void idle_wait_for(CpuLock& lock, MachineTime duration_us) {
    cpu_on_machine([&] { cpu().idle_wake.wait_for(lock, std::chrono::microseconds(duration_us)); });
}

// The idle task's work: serves interrupts and moves time to the next deadline until a task is
// ready.
static void idle_until_a_task_is_ready(CpuLock& lock, KernelTaskControl* self) {
    Cpu& c = cpu();
    for (;;) {
        if (c.shutting_down) park_forever(lock);
        cpu_deliver_interrupts(lock);
        KernelTaskControl* best = cpu_highest_ready();
        if (best != nullptr && best != self) return;
        if (c.irqs_pending > 0 && c.critical_nesting == 0) continue;
        if (c.stop_reason != MachineStop::None) {
            // Paused at the stop time: wait for a later stop time or the shut-down.
            idle_wait(lock);
            continue;
        }
        const MachineTime next = cpu_earliest_deadline();
        const MachineTime now = cpu_now();
        if (c.clock == MachineClock::Virtual) {
            if (c.holds > 0) {
                idle_wait(lock);
                continue;
            }
            if (c.stop_time != kMachineTimeNever && next > c.stop_time) {
                const MachineTime until = std::max(now, c.stop_time);
                self->run_time_us += until - now;
                c.virtual_now = until;
                stop_at_stop_time(lock);
                continue;
            }
            if (next == kMachineTimeNever) {
                idle_wait(lock);
                continue;
            }
            if (next > now) {
                self->run_time_us += next - now;
                c.virtual_now = next;
            }
        } else {
            if (now >= c.stop_time) {
                stop_at_stop_time(lock);
                continue;
            }
            const MachineTime until = std::min(next, c.stop_time);
            if (until == kMachineTimeNever) {
                idle_wait(lock);
            } else if (until > now) {
                idle_wait_for(lock, until - now);
            }
        }
        cpu_process_time(lock);
    }
}

static void idle_loop(void*) {
    Cpu& c = cpu();
    KernelTaskControl* self = cpu_self();
    CpuLock lock(c.lock);
    for (;;) {
        // Kernel bookkeeping only: interrupt handlers and model callbacks still go to the machine
        // context, so the idle task's own stack stays as small as on the device.
        idle_until_a_task_is_ready(lock, self);
        self->state = KernelTaskState::Ready;
        cpu_refile(self);
        cpu_switch_away(lock);
    }
}

// ---- Task fibers --------------------------------------------------------------------------------

// Every task starts here, switched to with the lock held.
static void task_fiber_entry() {
    fiber_started();
    Cpu& c = cpu();
    KernelTaskControl* self = c.current;
    tls_host_heap_depth = 0;
    errno = 0;
    c.lock.unlock();
    self->function(self->argument);
    // A task function that returns deletes its task.
    kernel_task_delete(nullptr);
}

void cpu_create_fiber(KernelTaskControl* task) {
    const size_t scale = cpu_stack_scale();
    fiber_create(&task->fiber, task->device_stack_size * scale + kHostStackReserve * kSanitizerStackFactor,
                 task_fiber_entry);
}

size_t cpu_host_stack_used(const KernelTaskControl* task) { return fiber_stack_used(&task->fiber); }

static void free_task(KernelTaskControl* task) {
    fiber_destroy(&task->fiber);
    MachineHostHeapScope host;
    delete task;
}

// Frees the stacks of tasks that deleted themselves (none of them runs any more).
void cpu_reap_graveyard(CpuLock&) {
    Cpu& c = cpu();
    MachineHostHeapScope host;
    for (KernelTaskControl* task : c.graveyard) free_task(task);
    c.graveyard.clear();
}

void cpu_delete_task(KernelTaskControl* task) {
    Cpu& c = cpu();
    MachineHostHeapScope host;
    cpu_refile(task);  // deleted: out of the ready lists and the deadlines
    c.tasks.erase(std::find(c.tasks.begin(), c.tasks.end(), task));
    if (task != c.current) {
        // Its stack is left as it is: no firmware frame of a deleted task is unwound, as on the
        // device.
        free_task(task);
        return;
    }
    c.graveyard.push_back(task);
    KernelTaskControl* next = cpu_highest_ready();
    if (next == nullptr) kernel_fatal("no task is ready (the idle task is missing)");
    cpu_give_cpu_to(next);
    c.executing = &next->fiber;
    fiber_leave(&next->fiber);
}

// ---- Machine life -----------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> machine_count{0};
}

uint64_t machine_instance() { return machine_count.load(); }

void machine_init(MachineClock clock) {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    MachineHostHeapScope host;
    if (!c.tasks.empty() || !c.graveyard.empty()) kernel_fatal("machine_init while a machine exists");
    ++machine_count;
    c.clock = clock;
    c.virtual_now = 0;
    c.real_base_us = host_now_us();
    c.started = false;
    c.current = nullptr;
    c.idle = nullptr;
    c.executing = nullptr;
    c.machine_work = nullptr;
    c.machine_caller = nullptr;
    c.exit_set = false;
    c.ready_sequence = 0;
    c.tasks_created = 0;
    c.ready = ReadyLists{};
    c.timed.clear();
    c.critical_nesting = 0;
    c.suspend_nesting = 0;
    c.switch_pending = false;
    c.in_isr = false;
    c.isr_number = -1;
    c.isr_time_us = 0;
    c.irqs = {};
    c.irqs_pending = 0;
    c.events.clear();
    c.holds = 0;
    c.stop_time = kMachineTimeNever;
    c.stop_reason = MachineStop::None;
    c.shutting_down = false;
    c.run_requested = false;
}

MachineClock machine_clock() { return cpu().clock; }

MachineTime machine_now() {
    CpuLock lock(cpu().lock);
    return cpu_now();
}

void machine_enter_boot_context() {
    cpu_mark_firmware_thread();
    tls_cpu_thread = true;
}

void machine_set_stop_handler(MachineStopHandler handler) { cpu().stop_handler = handler; }

void machine_set_stop_time(MachineTime when) {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    c.stop_time = when;
    c.idle_wake.notify_all();
}

void machine_stop_when_idle() {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    c.stop_time = cpu_now();
}

void machine_irq_register(int irq, const char* name, MachineIrqHandler handler, void* context) {
    if (irq < 0 || irq >= kIrqCount) kernel_fatal("interrupt number out of range");
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    c.irqs[irq].name = name;
    c.irqs[irq].handler = handler;
    c.irqs[irq].context = context;
}

void machine_irq_raise(int irq) {
    if (irq < 0 || irq >= kIrqCount) kernel_fatal("interrupt number out of range");
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    if (!c.irqs[irq].pending) {
        c.irqs[irq].pending = true;
        ++c.irqs_pending;
    }
    c.idle_wake.notify_all();
}

MachineEventId machine_schedule_at(MachineTime when, std::function<void()> callback) {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    MachineHostHeapScope host;
    const MachineEventId id = c.next_event_id++;
    c.events.emplace(when, ModelEvent{id, std::move(callback)});
    c.idle_wake.notify_all();
    return id;
}

MachineEventId machine_schedule_in(MachineTime delay_us, std::function<void()> callback) {
    MachineTime now;
    {
        CpuLock lock(cpu().lock);
        now = cpu_now();
    }
    return machine_schedule_at(now + delay_us, std::move(callback));
}

void machine_cancel(MachineEventId id) {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    MachineHostHeapScope host;
    for (auto it = c.events.begin(); it != c.events.end(); ++it) {
        if (it->second.id == id) {
            c.events.erase(it);
            return;
        }
    }
}

void machine_hold_time() {
    CpuLock lock(cpu().lock);
    ++cpu().holds;
}

void machine_release_time() {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    if (c.holds > 0) --c.holds;
    c.idle_wake.notify_all();
}

void machine_poke() {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    c.idle_wake.notify_all();
}

MachineStop machine_run_until(MachineTime until) {
    Cpu& c = cpu();
    CpuLock lock(c.lock);
    // Only a pause at the stop time goes on; a device that halted (perhaps before this call) stays
    // halted.
    if (c.stop_reason != MachineStop::None && c.stop_reason != MachineStop::StopTime) return c.stop_reason;
    c.stop_reason = MachineStop::None;
    c.stop_time = until;
    c.run_requested = true;
    c.idle_wake.notify_all();
    c.host_waiters.wait(lock, [&] { return c.stop_reason != MachineStop::None; });
    return c.stop_reason;
}

void machine_shutdown() {
    Cpu& c = cpu();
    std::vector<KernelTaskControl*> all;
    {
        CpuLock lock(c.lock);
        MachineHostHeapScope host;
        c.shutting_down = true;
        c.parked.notify_all();
        c.idle_wake.notify_all();
    }
    if (boot_thread.joinable()) boot_thread.join();
    CpuLock lock(c.lock);
    MachineHostHeapScope host;
    all = c.tasks;
    all.insert(all.end(), c.graveyard.begin(), c.graveyard.end());
    c.tasks.clear();
    c.graveyard.clear();
    c.ready = ReadyLists{};
    c.timed.clear();
    c.current = nullptr;
    c.executing = nullptr;
    c.started = false;
    for (KernelWaiters* waiters : c.waiters) delete waiters;
    c.waiters.clear();
    for (KernelTaskControl* task : all) free_task(task);
}

// ---- Scheduler start --------------------------------------------------------------------------------

void kernel_start_scheduler() {
    Cpu& c = cpu();
    {
        CpuLock lock(c.lock);
        if (c.started) kernel_fatal("scheduler started twice");
        MachineHostHeapScope host;
        static KernelTask idle_record;
        idle_record = {};
        c.idle = cpu_create_task(&idle_record, "IDLE", nullptr, 512, idle_loop, nullptr, 0);
        c.idle->is_idle = true;
    }
    kernel_timer_service_start();
    CpuLock lock(c.lock);
    c.started = true;
    c.switched_in_at_us = host_now_us();
    KernelTaskControl* first = cpu_highest_ready();
    c.current = nullptr;
    cpu_give_cpu_to(first);
    // The boot context never runs firmware again: its stack becomes the machine context.
    c.executing = &first->fiber;
    fiber_switch(&c.machine, &first->fiber);
    machine_loop();
}

// The boot context runs as a fiber of its own, so that the CPU thread can come back to its own
// stack at the shut-down from wherever the machine stopped. Its stack becomes the machine context
// once the scheduler starts.
static void boot_fiber_entry() {
    fiber_started();
    Cpu& c = cpu();
    (*c.boot_entry)();
    // The reset entry returned without starting the scheduler: the CPU has nothing left to run.
    fiber_leave(&c.exit);
}

void machine_start_boot(std::function<void()> entry) {
    MachineHostHeapScope host;
    boot_thread = std::thread([entry = std::move(entry)] {
        machine_enter_boot_context();
        Cpu& c = cpu();
        {
            // The reset entry waits for the first run: in virtual time a device that started at
            // once would run ahead, without a stop time, for as long as the host takes to ask.
            CpuLock lock(c.lock);
            c.idle_wake.wait(lock, [&] { return c.run_requested || c.shutting_down; });
            if (c.shutting_down) return;
        }
        fiber_adopt_thread(&c.exit);
        cpu_install_fault_handlers();
        c.boot_entry = &entry;
        fiber_create(&c.machine, kBootStackSize * kSanitizerStackFactor, boot_fiber_entry, false);
        c.exit_set = true;
        c.executing = nullptr;
        fiber_switch(&c.exit, &c.machine);
        // Back for good: every stack of the machine stays as it was, none is unwound.
        fiber_destroy(&c.machine);
        cpu_restore_signal_stack();
    });
}

bool kernel_is_scheduler_started() {
    CpuLock lock(cpu().lock, std::defer_lock);  // set and cleared on the CPU thread, or with it ended
    if (!cpu_is_cpu_thread()) lock.lock();
    return cpu().started;
}
