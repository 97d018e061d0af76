// Tasks, notifications, critical sections and the other per-CPU operations of the kernel API.
#include <algorithm>

#include "cpu.h"

namespace {

// A null task means the running one; a record passed explicitly must still have a control block.
// kernel_task_delete clears that link, so a call on a deleted task stops here. Callers already
// hold KernelCall or CpuLock, because cpu().current is read.
KernelTaskControl* control_of(KernelTask* task) {
    if (task == nullptr) {
        KernelTaskControl* current = cpu().current;
        if (current == nullptr) kernel_fatal("no current task");
        return current;
    }
    if (task->control == nullptr) kernel_fatal("task record is not a live task");
    return task->control;
}

void check_priority(uint32_t priority) {
    if (priority >= kKernelPriorities) kernel_fatal("task priority out of range");
}

}  // namespace

// Links record and control block to each other, then gives the task its fiber, lists it and makes
// it ready. The record must not be null: it is written to unchecked, and kernel_task_create
// rejects null beforehand.
KernelTaskControl* cpu_create_task(KernelTask* record, const char* name, void* stack, size_t stack_bytes,
                                   KernelTaskFunction function, void* argument, uint32_t priority) {
    check_priority(priority);
    // Opened before the first allocation, so it spans the control block, the name and the growth
    // of the task list.
    MachineHostHeapScope host;
    auto* task = new KernelTaskControl;
    task->record = record;
    // A std::string must not be assigned a null pointer, so a task without a name gets an empty
    // one.
    task->name = name != nullptr ? name : "";
    task->function = function;
    task->argument = argument;
    task->priority = priority;
    // Both priorities start equal, which kernel_task_set_priority reads as "nothing inherited".
    task->base_priority = priority;
    task->device_stack = stack;
    task->device_stack_size = stack_bytes;
    record->control = task;
    task->creation_number = ++cpu().tasks_created;
    cpu_create_fiber(task);
    cpu().tasks.push_back(task);
    // Comes last: once ready, the task can be chosen to run, and by then it needs its fiber and
    // its place in the list.
    cpu_make_ready(task, Wake::None);
    return task;
}

void kernel_task_create(KernelTask* task, const char* name, void* stack, size_t stack_bytes,
                        KernelTaskFunction function, void* argument, uint32_t priority) {
    KernelCall call;
    if (task == nullptr || function == nullptr) kernel_fatal("task created without record or function");
    if (cpu().in_isr) kernel_fatal("task created in an interrupt handler");
    cpu_reap_graveyard(call.lock());
    cpu_create_task(task, name, stack, stack_bytes, function, argument, priority);
    cpu_preempt_if_needed(call.lock());
}

void kernel_task_delete(KernelTask* record) {
    KernelCall call;
    KernelTaskControl* task = control_of(record);
    if (task->is_idle) kernel_fatal("the idle task cannot be deleted");
    cpu_remove_waiter(task);
    task->state = KernelTaskState::Deleted;
    // Cleared before cpu_delete_task, after which this function no longer touches the control
    // block. From here on kernel_task_get_state answers Deleted for the record.
    task->record->control = nullptr;
    cpu_delete_task(task);
}

// The CPU thread reads and writes the running task, the interrupt and critical section state and
// the clock only itself: its own reads and its critical sections need no lock. Other host threads
// take the lock as before.
KernelTask* kernel_task_current() {
    CpuLock lock(cpu().lock, std::defer_lock);
    if (!cpu_is_cpu_thread()) lock.lock();
    const Cpu& c = cpu();
    if (!c.started || c.current == nullptr) return nullptr;
    return c.current->record;
}

KernelTask* kernel_task_idle() {
    CpuLock lock(cpu().lock);
    return cpu().idle != nullptr ? cpu().idle->record : nullptr;
}

void kernel_task_yield() {
    KernelCall call;
    if (!cpu().started || cpu().in_isr) return;
    cpu_check_may_block();
    KernelTaskControl* self = cpu().current;
    self->state = KernelTaskState::Ready;
    self->ready_sequence = ++cpu().ready_sequence;  // behind the other ready tasks of its priority
    // Refiled only after state and sequence have changed, so that the task is filed by its new
    // values.
    cpu_refile(self);
    cpu_switch_away(call.lock());
}

void kernel_task_delay(KernelTick ticks) {
    KernelCall call;
    if (ticks == 0) {
        // kernel_task_yield opens a KernelCall of its own, so the lock is given back first.
        call.lock().unlock();
        kernel_task_yield();
        return;
    }
    cpu_check_may_block();
    const MachineTime deadline =
        ticks == kKernelWaitForever ? kMachineTimeNever : cpu_deadline_after_ticks(ticks);
    // A wake before the deadline, such as a resume after a suspend, does not end the delay. With a
    // deadline of 50 ms, a task resumed at 30 ms blocks again until 50, and one resumed at 70 ms
    // leaves through the break. The deadline is absolute, so blocking again does not lengthen the
    // delay.
    while (cpu_block(call.lock(), nullptr, deadline) != Wake::Timeout) {
        if (cpu_now() >= deadline) break;
    }
}

// Suspends do not nest: no count is kept, so one resume ends several of them. Dropping the waiter
// entry and the deadline keeps the old wait from timing out meanwhile, and the wake reason is
// preset to Resumed.
void kernel_task_suspend(KernelTask* record) {
    KernelCall call;
    Cpu& c = cpu();
    KernelTaskControl* task = control_of(record);
    cpu_remove_waiter(task);
    task->deadline = kMachineTimeNever;
    task->wake = Wake::Resumed;
    task->state = KernelTaskState::Suspended;
    cpu_refile(task);
    // Only a task that suspends itself has to leave the CPU here. In an interrupt handler just the
    // state changes.
    if (task == c.current && !c.in_isr) {
        cpu_check_may_block();
        cpu_switch_away(call.lock());
    }
}

// True only if the task was suspended and outranks the current one: priority 5 against 3 gives
// true, equal priorities give false. Without a current task the comparison is with 0.
static bool resume(KernelTaskControl* task) {
    if (task->state != KernelTaskState::Suspended) return false;
    cpu_make_ready(task, Wake::Resumed);
    return task->priority > (cpu().current != nullptr ? cpu().current->priority : 0);
}

void kernel_task_resume(KernelTask* record) {
    KernelCall call;
    resume(control_of(record));
    cpu_preempt_if_needed(call.lock());
}

// Makes no switch itself; the result tells the handler whether the resumed task outranks the
// interrupted one.
bool kernel_task_resume_from_isr(KernelTask* record) {
    KernelCall call;
    return resume(control_of(record));
}

void kernel_task_set_priority(KernelTask* record, uint32_t priority) {
    KernelCall call;
    check_priority(priority);
    KernelTaskControl* task = control_of(record);
    // Must be read before base_priority is overwritten, since the comparison needs the old base.
    const bool inherited = task->priority > task->base_priority;
    task->base_priority = priority;
    // An inherited boost survives a smaller new value. With base 2 raised to 6, setting 4 leaves
    // the task at 6 with base 4, while setting 8 makes both 8.
    if (!inherited || priority > task->priority) task->priority = priority;
    cpu_refile(task);
    if (task == cpu().current && !cpu().in_isr) {
        KernelTaskControl* best = cpu_highest_ready();
        // The running task gives way only to a strictly higher priority, and not inside a critical
        // section or while the scheduler is suspended. Unlike a yield, this path draws no new
        // ready_sequence.
        if (best != nullptr && best->priority > task->priority && cpu().critical_nesting == 0 &&
            cpu().suspend_nesting == 0) {
            task->state = KernelTaskState::Ready;
            cpu_refile(task);
            cpu_switch_away(call.lock());
        }
    } else {
        cpu_preempt_if_needed(call.lock());
    }
}

uint32_t kernel_task_get_priority(KernelTask* record) {
    KernelCall call;
    return control_of(record)->priority;
}

KernelTaskState kernel_task_get_state(KernelTask* record) {
    KernelCall call;
    if (record == nullptr) return control_of(nullptr)->state;
    // A record without a control block is a valid question here and gets an answer, where
    // control_of would be fatal.
    if (record->control == nullptr) return KernelTaskState::Deleted;
    return record->control->state;
}

const char* kernel_task_get_name(KernelTask* record) {
    KernelCall call;
    // The pointer leads into the control block's own string, so it must not be used once the task
    // is deleted.
    return control_of(record)->name.c_str();
}

// The slots lie in the record, not in the control block, so a given record is read without the
// lock. With null and no current task this returns null, whereas kernel_task_set_local is fatal.
void* kernel_task_get_local(KernelTask* record, uint32_t slot) {
    if (slot >= kKernelLocalStorageSlots) kernel_fatal("local storage slot out of range");
    if (record == nullptr) {
        CpuLock lock(cpu().lock);
        KernelTaskControl* current = cpu().current;
        if (current == nullptr) return nullptr;
        record = current->record;
    }
    return record->local_storage[slot];
}

void kernel_task_set_local(KernelTask* record, uint32_t slot, void* value) {
    if (slot >= kKernelLocalStorageSlots) kernel_fatal("local storage slot out of range");
    if (record == nullptr) {
        CpuLock lock(cpu().lock);
        record = control_of(nullptr)->record;
    }
    record->local_storage[slot] = value;
}

size_t kernel_task_get_stack_never_used(KernelTask* record) {
    CpuLock lock(cpu().lock);
    const KernelTaskControl* task = control_of(record);
    const size_t scale = cpu_stack_scale();
    // Converts host stack bytes to device bytes, rounding up so that use is not understated: at
    // scale 4, 4097 host bytes count as 1025.
    const size_t used = (cpu_host_stack_used(task) + scale - 1) / scale;
    // Use beyond the device size gives 0, because the unsigned subtraction would wrap.
    return used >= task->device_stack_size ? 0 : task->device_stack_size - used;
}

size_t kernel_task_get_stack_size(KernelTask* record) {
    CpuLock lock(cpu().lock);
    return control_of(record)->device_stack_size;
}

void* kernel_task_get_stack_address(KernelTask* record) {
    CpuLock lock(cpu().lock);
    return control_of(record)->device_stack;
}

uint32_t kernel_task_get_run_time(KernelTask* record) {
    CpuLock lock(cpu().lock);
    const KernelTaskControl* task = control_of(record);
    uint64_t total = task->run_time_us;
    // On the real clock, the stretch since the task was switched in is added to the stored total.
    if (task == cpu().current && cpu().clock == MachineClock::Real) total += host_now_us() - cpu().switched_in_at_us;
    // Keeps the low 32 bits, so the microsecond count wraps after about 71 minutes.
    return static_cast<uint32_t>(total);
}

uint32_t kernel_get_total_run_time() {
    CpuLock lock(cpu().lock);
    uint64_t total = 0;
    for (const KernelTaskControl* task : cpu().tasks) total += task->run_time_us;
    if (cpu().current != nullptr && cpu().clock == MachineClock::Real) total += host_now_us() - cpu().switched_in_at_us;
    return static_cast<uint32_t>(total);
}

uint32_t kernel_get_isr_run_time() {
    CpuLock lock(cpu().lock);
    return static_cast<uint32_t>(cpu().isr_time_us);
}

void kernel_task_for_each(KernelTaskVisitor visit, void* context) {
    std::vector<KernelTask*> records;
    {
        CpuLock lock(cpu().lock);
        MachineHostHeapScope host;
        for (const KernelTaskControl* task : cpu().tasks) records.push_back(task->record);
    }
    // The lock is released by now, so a visitor may call kernel functions that take it. The list
    // is a snapshot: a task created later is missed, and one deleted since is still visited.
    for (KernelTask* record : records) visit(record, context);
}

size_t kernel_task_count() {
    CpuLock lock(cpu().lock);
    return cpu().tasks.size();
}

// ---- Ticks, critical sections, interrupt context ---------------------------------------------------

KernelTick kernel_get_tick() {
    CpuLock lock(cpu().lock, std::defer_lock);
    if (!cpu_is_cpu_thread()) lock.lock();
    return static_cast<KernelTick>(cpu_tick64());
}

void kernel_critical_enter() {
    CpuLock lock(cpu().lock, std::defer_lock);
    if (!cpu_is_cpu_thread()) lock.lock();
    ++cpu().critical_nesting;
}

// An inner exit, in virtual time, on the CPU thread: what a kernel entry does there (its charge, and
// the switch it leaves pending, since none may happen inside the section), without the lock.
static bool leave_inner_critical_section() {
    Cpu& c = cpu();
    // The outermost exit is refused because it has to deliver interrupts. From depth 3, two exits
    // can go this way and the third takes the full path; an exit at depth 0 also goes there and is
    // fatal.
    if (!cpu_is_cpu_thread() || c.clock != MachineClock::Virtual || c.critical_nesting <= 1) return false;
    KernelTaskControl* self = c.current;
    if (c.started && !c.in_isr && self != nullptr && c.executing == &self->fiber) {
        cpu_charge_kernel_entry();
        c.switch_pending = true;
    }
    --c.critical_nesting;
    return true;
}

void kernel_critical_exit() {
    if (leave_inner_critical_section()) return;
    KernelCall call;
    Cpu& c = cpu();
    if (c.critical_nesting <= 0) kernel_fatal("critical section exit without enter");
    // While still nested, in a handler or before the start, only the count changes.
    if (--c.critical_nesting > 0 || c.in_isr || !c.started) return;
    // Interrupts go first, so that a task woken by a handler is considered in the switch that
    // follows.
    cpu_deliver_interrupts(call.lock());
    if (c.switch_pending) cpu_preempt_if_needed(call.lock());
}

bool kernel_in_isr() {
    CpuLock lock(cpu().lock, std::defer_lock);
    if (!cpu_is_cpu_thread()) lock.lock();
    return cpu().in_isr;
}

bool kernel_irqs_masked() {
    CpuLock lock(cpu().lock, std::defer_lock);
    if (!cpu_is_cpu_thread()) lock.lock();
    // Inside a handler this is false whatever the nesting.
    return !cpu().in_isr && cpu().critical_nesting > 0;
}

const char* kernel_isr_name() {
    CpuLock lock(cpu().lock);
    const Cpu& c = cpu();
    return c.in_isr ? c.irqs[c.isr_number].name : nullptr;
}

int kernel_isr_number() {
    CpuLock lock(cpu().lock);
    return cpu().in_isr ? cpu().isr_number : -1;
}

void kernel_suspend_all() {
    CpuLock lock(cpu().lock);
    ++cpu().suspend_nesting;
}

void kernel_resume_all() {
    KernelCall call;
    Cpu& c = cpu();
    if (c.suspend_nesting <= 0) kernel_fatal("scheduler resumed without suspend");
    // Only the outermost resume can switch, and only when a switch was left pending.
    if (--c.suspend_nesting == 0 && c.switch_pending) cpu_preempt_if_needed(call.lock());
}

// ---- Notifications ------------------------------------------------------------------------------------

static void check_index(uint32_t index) {
    if (index >= kKernelNotificationWords) kernel_fatal("notification index out of range");
}

static bool notify(KernelTask* record, uint32_t index, uint32_t bits) {
    check_index(index);
    KernelTaskControl* task = control_of(record);
    // Bits accumulate: 0x1 and then 0x4 leave 0x5 under one pending flag, so a single wait
    // collects both.
    task->notify_value[index] |= bits;
    task->notify_pending[index] = true;
    // A task blocked on something else, or on another index, is not woken; its pending flag stays
    // set for a later wait.
    if (task->state == KernelTaskState::Blocked && task->notify_waiting_index == static_cast<int>(index)) {
        cpu_make_ready(task, Wake::Signalled);
        return task->priority > (cpu().current != nullptr ? cpu().current->priority : 0);
    }
    return false;
}

void kernel_notify_set_bits(KernelTask* task, uint32_t index, uint32_t bits) {
    KernelCall call;
    notify(task, index, bits);
    cpu_preempt_if_needed(call.lock());
}

bool kernel_notify_set_bits_from_isr(KernelTask* task, uint32_t index, uint32_t bits) {
    KernelCall call;
    return notify(task, index, bits);
}

bool kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                        KernelTick timeout) {
    KernelCall call;
    check_index(index);
    KernelTaskControl* self = control_of(nullptr);
    // A notification already pending skips both clear_on_entry and the blocking, so its bits reach
    // the caller intact.
    if (!self->notify_pending[index]) {
        self->notify_value[index] &= ~clear_on_entry;
        if (timeout != 0) {
            cpu_check_may_block();
            const MachineTime deadline =
                timeout == kKernelWaitForever ? kMachineTimeNever : cpu_deadline_after_ticks(timeout);
            // Tests the flag again after each wake, since a resume can also end cpu_block. The
            // waiting index is set anew each time round.
            while (!self->notify_pending[index] && cpu_now() < deadline) {
                self->notify_waiting_index = static_cast<int>(index);
                if (cpu_block(call.lock(), nullptr, deadline) == Wake::Timeout) break;
            }
            // Without this reset, a later notification would wake the task out of an unrelated
            // block.
            self->notify_waiting_index = -1;
        }
    }
    // Read before clear_on_exit applies, and also on a timeout. With value 0x5 and clear_on_exit
    // 0x1 the caller gets 0x5 and 0x4 remains.
    if (value != nullptr) *value = self->notify_value[index];
    // The flag decides, not the wake reason, so a notification that arrives along with the timeout
    // still counts.
    if (!self->notify_pending[index]) return false;
    self->notify_pending[index] = false;
    self->notify_value[index] &= ~clear_on_exit;
    return true;
}

uint32_t kernel_notify_clear_bits(KernelTask* task, uint32_t index, uint32_t bits) {
    KernelCall call;
    check_index(index);
    KernelTaskControl* control = control_of(task);
    const uint32_t before = control->notify_value[index];
    // The pending flag is left alone: a wait after this still succeeds, even if no bits remain.
    control->notify_value[index] &= ~bits;
    return before;
}

uint32_t kernel_notify_peek(KernelTask* task, uint32_t index) {
    KernelCall call;
    check_index(index);
    return control_of(task)->notify_value[index];
}
