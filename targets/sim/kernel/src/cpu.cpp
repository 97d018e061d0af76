// The one CPU of the simulated board: who runs, when time moves, when interrupts are served.
//
// Time moves in two ways. In real time it follows the host's monotonic clock and is read at every
// kernel entry. In virtual time it moves only when the idle task runs (every task is blocked) or a
// task busy-waits; it then jumps to the earliest deadline of tasks and model events.
#include "cpu.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

thread_local KernelTaskControl* tls_self = nullptr;
thread_local bool tls_firmware_thread = false;
thread_local int tls_host_heap_depth = 0;
std::thread boot_thread;  // the host thread of the boot context (the device's `main`)

}  // namespace

Cpu& cpu() {
    static Cpu* instance = new Cpu;
    return *instance;
}

KernelTaskControl* cpu_self() { return tls_self; }
void cpu_set_self(KernelTaskControl* task) { tls_self = task; }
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

void kernel_fatal(const char* what) {
    std::fprintf(stderr, "\r\nkernel: %s\r\n", what);
    std::fflush(stderr);
    machine_stop(MachineStop::Halt);
}

KernelWaiters* waiters_new() {
    MachineHostHeapScope host;
    std::lock_guard<std::mutex> guard(cpu().lock);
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

void cpu_make_ready(KernelTaskControl* task, Wake reason) {
    cpu_remove_waiter(task);
    task->deadline = kMachineTimeNever;
    task->wake = reason;
    task->state = KernelTaskState::Ready;
    task->ready_sequence = ++cpu().ready_sequence;
}

void cpu_wake_all(KernelWaiters* waiters) {
    while (waiters->head != nullptr) cpu_make_ready(waiters->head, Wake::Signalled);
}

KernelTaskControl* cpu_highest_ready() {
    KernelTaskControl* best = nullptr;
    for (KernelTaskControl* task : cpu().tasks) {
        if (task->state != KernelTaskState::Ready) continue;
        if (best == nullptr || task->priority > best->priority ||
            (task->priority == best->priority && task->ready_sequence < best->ready_sequence)) {
            best = task;
        }
    }
    return best;
}

static void account_switch_out(KernelTaskControl* task) {
    Cpu& c = cpu();
    const uint64_t now = host_now_us();
    if (task != nullptr) task->run_time_us += now - c.switched_in_at_us;
    c.switched_in_at_us = now;
}

void cpu_give_cpu_to(KernelTaskControl* next) {
    Cpu& c = cpu();
    account_switch_out(c.current);
    c.current = next;
    next->state = KernelTaskState::Running;
    next->cpu.notify_one();
}

// Waits on the caller's own condition variable until it is current again.
static void wait_for_cpu(CpuLock& lock, KernelTaskControl* self) {
    Cpu& c = cpu();
    self->cpu.wait(lock, [&] { return c.current == self || self->terminate.load(); });
    if (self->terminate.load()) throw TaskTerminated{};
}

void cpu_switch_away(CpuLock& lock) {
    Cpu& c = cpu();
    KernelTaskControl* self = c.current;
    KernelTaskControl* next = cpu_highest_ready();
    if (next == nullptr) kernel_fatal("no task is ready (the idle task is missing)");
    if (next == self) {
        self->state = KernelTaskState::Running;
        return;
    }
    cpu_give_cpu_to(next);
    wait_for_cpu(lock, self);
}

static bool switching_allowed() {
    const Cpu& c = cpu();
    return c.started && !c.in_isr && c.critical_nesting == 0 && c.suspend_nesting == 0 &&
           c.current != nullptr && c.current == cpu_self();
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
    cpu_switch_away(lock);
    return self->wake;
}

// ---- Time, model events and interrupts ----------------------------------------------------------

static MachineTime earliest_deadline() {
    Cpu& c = cpu();
    MachineTime earliest = kMachineTimeNever;
    for (const KernelTaskControl* task : c.tasks) {
        if (task->state == KernelTaskState::Blocked && task->deadline < earliest) earliest = task->deadline;
    }
    if (!c.events.empty() && c.events.begin()->first < earliest) earliest = c.events.begin()->first;
    return earliest;
}

void cpu_process_time(CpuLock& lock) {
    Cpu& c = cpu();
    // Model events run outside the lock: they may raise interrupts or schedule more events.
    while (!c.events.empty() && c.events.begin()->first <= cpu_now()) {
        auto node = c.events.extract(c.events.begin());
        lock.unlock();
        {
            MachineHostHeapScope host;
            node.mapped().callback();
            std::function<void()> discard = std::move(node.mapped().callback);
        }
        lock.lock();
    }
    const MachineTime now = cpu_now();
    for (KernelTaskControl* task : c.tasks) {
        if (task->state == KernelTaskState::Blocked && task->deadline <= now) cpu_make_ready(task, Wake::Timeout);
    }
}

void cpu_deliver_interrupts(CpuLock& lock) {
    Cpu& c = cpu();
    while (c.started && c.irqs_pending > 0 && !c.in_isr && c.critical_nesting == 0) {
        int number = 0;
        while (!c.irqs[number].pending) ++number;
        IrqSlot& slot = c.irqs[number];
        slot.pending = false;
        --c.irqs_pending;
        if (slot.handler == nullptr) continue;
        c.in_isr = true;
        c.isr_number = number;
        const uint64_t started = host_now_us();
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
        c.isr_time_us += host_now_us() - started;
        c.in_isr = false;
        c.isr_number = -1;
    }
}

static void check_stop_time_real(CpuLock& lock);

KernelCall::KernelCall() : lock_(cpu().lock) {
    KernelTaskControl* self = cpu_self();
    if (self != nullptr && self->terminate.load()) {
        unwinding_ = true;
        return;
    }
    Cpu& c = cpu();
    if (!c.started || c.in_isr || self == nullptr || c.current != self) return;
    if (c.clock == MachineClock::Real) {
        cpu_process_time(lock_);
        check_stop_time_real(lock_);
    }
    cpu_deliver_interrupts(lock_);
    cpu_preempt_if_needed(lock_);
}

// ---- Stopping ------------------------------------------------------------------------------------

// Parks the calling host thread for good: used once the machine stopped for a reason that ends
// firmware execution. The thread unwinds when the machine shuts down.
[[noreturn]] static void park_forever(CpuLock& lock) {
    Cpu& c = cpu();
    KernelTaskControl* self = cpu_self();
    if (self != nullptr) {
        self->cpu.wait(lock, [&] { return self->terminate.load(); });
        throw TaskTerminated{};
    }
    c.boot_parked.wait(lock, [&] { return c.shutting_down; });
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
    if (c.stop_handler != nullptr) c.stop_handler(reason);
    CpuLock lock(c.lock);
    announce_stop(reason);
    park_forever(lock);
}

// ---- The idle task ----------------------------------------------------------------------------------

// Runs whenever no other task is ready: serves interrupts and moves time to the next deadline.
static void idle_loop(void*) {
    Cpu& c = cpu();
    KernelTaskControl* self = cpu_self();
    CpuLock lock(c.lock);
    for (;;) {
        if (self->terminate.load()) throw TaskTerminated{};
        cpu_deliver_interrupts(lock);
        KernelTaskControl* best = cpu_highest_ready();
        if (best != nullptr && best != self) {
            self->state = KernelTaskState::Ready;
            cpu_switch_away(lock);
            continue;
        }
        if (c.irqs_pending > 0) continue;
        if (c.stop_reason != MachineStop::None) {
            // Paused at the stop time: wait for a later stop time or the shut-down.
            c.idle_wake.wait(lock);
            continue;
        }
        const MachineTime next = earliest_deadline();
        const MachineTime now = cpu_now();
        if (c.clock == MachineClock::Virtual) {
            if (c.holds > 0) {
                c.idle_wake.wait(lock);
                continue;
            }
            if (c.stop_time != kMachineTimeNever && next > c.stop_time) {
                c.virtual_now = std::max(now, c.stop_time);
                stop_at_stop_time(lock);
                continue;
            }
            if (next == kMachineTimeNever) {
                c.idle_wake.wait(lock);
                continue;
            }
            c.virtual_now = std::max(now, next);
        } else {
            if (now >= c.stop_time) {
                stop_at_stop_time(lock);
                continue;
            }
            const MachineTime until = std::min(next, c.stop_time);
            if (until == kMachineTimeNever) {
                c.idle_wake.wait(lock);
            } else if (until > now) {
                c.idle_wake.wait_for(lock, std::chrono::microseconds(until - now));
            }
        }
        cpu_process_time(lock);
    }
}

// ---- Host threads of tasks ------------------------------------------------------------------------

static void* task_host_entry(void* argument) {
    auto* self = static_cast<KernelTaskControl*>(argument);
    cpu_set_self(self);
    cpu_mark_firmware_thread();
    try {
        {
            CpuLock lock(cpu().lock);
            wait_for_cpu(lock, self);
        }
        self->function(self->argument);
        // A task function that returns deletes its task.
        kernel_task_delete(nullptr);
    } catch (const TaskTerminated&) {
    }
    return nullptr;
}

static constexpr size_t kHostStackReserve = 256 * 1024;
static constexpr uint8_t kStackPaint = 0xA5;

void cpu_start_host_thread(KernelTaskControl* task) {
    MachineHostHeapScope host;
    size_t size = task->device_stack_size * kMachineStackScale + kHostStackReserve;
#if defined(__SANITIZE_ADDRESS__)
    size *= 4;
#endif
    size = (size + 4095) & ~size_t{4095};
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) kernel_fatal("cannot map a task stack");
    std::memset(memory, kStackPaint, size);
    task->host_stack = static_cast<uint8_t*>(memory);
    task->host_stack_size = size;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, memory, size);
    if (pthread_create(&task->thread, &attributes, task_host_entry, task) != 0) kernel_fatal("cannot start a host thread");
    pthread_attr_destroy(&attributes);
    task->thread_started = true;
}

size_t cpu_host_stack_used(const KernelTaskControl* task) {
    size_t untouched = 0;
    while (untouched < task->host_stack_size && task->host_stack[untouched] == kStackPaint) ++untouched;
    return task->host_stack_size - untouched;
}

void cpu_reap_graveyard(CpuLock& lock) {
    Cpu& c = cpu();
    std::vector<KernelTaskControl*> dead;
    {
        MachineHostHeapScope host;
        dead.swap(c.graveyard);
    }
    if (dead.empty()) return;
    lock.unlock();
    for (KernelTaskControl* task : dead) {
        if (task->thread_started && !pthread_equal(task->thread, pthread_self())) {
            pthread_join(task->thread, nullptr);
            munmap(task->host_stack, task->host_stack_size);
            MachineHostHeapScope host;
            delete task;
        } else {
            // The caller is this very thread (self-delete): leave it for a later reap.
            MachineHostHeapScope host;
            std::lock_guard<std::mutex> relock(c.lock);
            c.graveyard.push_back(task);
        }
    }
    lock.lock();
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
    c.ready_sequence = 0;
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
}

MachineClock machine_clock() { return cpu().clock; }

MachineTime machine_now() {
    CpuLock lock(cpu().lock);
    return cpu_now();
}

void machine_enter_boot_context() {
    cpu_mark_firmware_thread();
    cpu_set_self(nullptr);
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
    c.stop_reason = MachineStop::None;
    c.stop_time = until;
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
        all = c.tasks;
        all.insert(all.end(), c.graveyard.begin(), c.graveyard.end());
        c.tasks.clear();
        c.graveyard.clear();
        for (KernelTaskControl* task : all) {
            task->terminate = true;
            task->cpu.notify_all();
        }
        c.boot_parked.notify_all();
        c.idle_wake.notify_all();
        c.current = nullptr;
        c.started = false;
    }
    if (boot_thread.joinable()) boot_thread.join();
    {
        CpuLock lock(c.lock);
        MachineHostHeapScope host;
        for (KernelWaiters* waiters : c.waiters) delete waiters;
        c.waiters.clear();
    }
    for (KernelTaskControl* task : all) {
        if (task->thread_started) pthread_join(task->thread, nullptr);
        if (task->host_stack != nullptr) munmap(task->host_stack, task->host_stack_size);
        MachineHostHeapScope host;
        delete task;
    }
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
    {
        CpuLock lock(c.lock);
        c.started = true;
        c.switched_in_at_us = host_now_us();
        KernelTaskControl* first = cpu_highest_ready();
        c.current = nullptr;
        cpu_give_cpu_to(first);
        // The boot context never runs firmware again.
        c.boot_parked.wait(lock, [&] { return c.shutting_down; });
    }
    throw TaskTerminated{};
}

void machine_start_boot(std::function<void()> entry) {
    MachineHostHeapScope host;
    boot_thread = std::thread([entry = std::move(entry)] {
        machine_enter_boot_context();
        try {
            entry();
        } catch (const TaskTerminated&) {
        }
    });
}

bool kernel_is_scheduler_started() {
    CpuLock lock(cpu().lock);
    return cpu().started;
}
