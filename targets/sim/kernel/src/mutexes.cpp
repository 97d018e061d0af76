// Mutexes (with priority inheritance) and event groups (with hand-off of the bits that released a
// waiter, so that a waiter released by a set is not lost to a clear that follows at once).
#include <algorithm>

#include "cpu.h"

// ---- Mutexes ----------------------------------------------------------------------------------------

void kernel_mutex_create(KernelMutex* mutex, bool recursive) {
    *mutex = KernelMutex{nullptr, 0, recursive, waiters_new()};
}

// Recomputes from the base priority, so that a loan can end: the result is the highest of the base
// and the effective priorities of the waiters on every mutex still held. With base 2 and waiters
// at 5 and 3 it gives 5; once the first waiter leaves, 3; with none left, 2.
void cpu_update_inherited_priority(KernelTaskControl* owner) {
    uint32_t priority = owner->base_priority;
    for (const KernelMutex* held : owner->mutexes_held) {
        if (held->takers == nullptr) continue;
        for (const KernelTaskControl* waiter = held->takers->head; waiter != nullptr; waiter = waiter->next_waiter) {
            priority = std::max(priority, waiter->priority);
        }
    }
    owner->priority = priority;
    cpu_refile(owner);
}

static void forget_held(KernelTaskControl* owner, KernelMutex* mutex) {
    // kernel_mutex_delete gets here without a KernelCall, so the heap scope has to be opened here.
    MachineHostHeapScope host;
    auto& held = owner->mutexes_held;
    held.erase(std::remove(held.begin(), held.end(), mutex), held.end());
}

void kernel_mutex_delete(KernelMutex* mutex) {
    CpuLock lock(cpu().lock);
    if (mutex->owner != nullptr && mutex->owner->control != nullptr) forget_held(mutex->owner->control, mutex);
    waiters_delete(mutex->takers);
    mutex->takers = nullptr;
}

bool kernel_mutex_take(KernelMutex* mutex, KernelTick timeout) {
    KernelCall call;
    Cpu& c = cpu();
    if (c.in_isr) kernel_fatal("mutex taken in an interrupt handler");
    KernelTask* self = c.current != nullptr ? c.current->record : nullptr;
    // Only the depth is counted on this path; the owner stays null, which a take by a task later
    // reads as free.
    if (self == nullptr) {
        // Before the scheduler starts there is only the boot context: the mutex is free or its own.
        ++mutex->depth;
        return true;
    }
    if (mutex->owner == self) {
        // Fails at once whatever the time-out: the owner would be waiting for itself.
        if (!mutex->recursive) return false;
        ++mutex->depth;
        return true;
    }
    // The check runs before the first block and again after each wake, because a give names no
    // successor and another task may have taken the mutex first. Each failed check lends priority
    // to whoever owns the mutex at that moment, even with a time-out of 0.
    const bool taken = cpu_wait_for(call.lock(), mutex->takers, timeout, [&] {
        if (mutex->owner == nullptr) return true;
        // Lend our priority to the owner so that it can finish and give the mutex back.
        KernelTaskControl* owner = mutex->owner->control;
        if (owner != nullptr && owner->priority < c.current->priority) {
            owner->priority = c.current->priority;
            cpu_refile(owner);
        }
        return false;
    });
    if (!taken) {
        // A waiter that gave up takes back what it lent, as a device kernel does on a time-out.
        if (mutex->owner != nullptr && mutex->owner->control != nullptr) {
            // Recomputed rather than reset to the base, since other waiters may still be lending.
            // An owner with base 2 that a failed poll raised to 5 drops back to 2 here.
            cpu_update_inherited_priority(mutex->owner->control);
        }
        return false;
    }
    mutex->owner = self;
    mutex->depth = 1;
    {
        MachineHostHeapScope host;
        c.current->mutexes_held.push_back(mutex);
    }
    return true;
}

bool kernel_mutex_give(KernelMutex* mutex) {
    KernelCall call;
    Cpu& c = cpu();
    if (c.current == nullptr || !c.started) {
        if (mutex->depth == 0) return false;
        --mutex->depth;
        return true;
    }
    if (mutex->owner != c.current->record || mutex->depth == 0) return false;
    if (--mutex->depth > 0) return true;
    // The order matters. The owner is cleared before the waiters wake, or their check would fail
    // again. The mutex leaves the held list before the priority is recomputed, or its waiters
    // would still count. The loan ends before the preemption check, so that a woken waiter can
    // outrank the giver.
    mutex->owner = nullptr;
    KernelTaskControl* self = c.current;
    forget_held(self, mutex);
    cpu_update_inherited_priority(self);
    cpu_wake_all(mutex->takers);
    cpu_preempt_if_needed(call.lock());
    return true;
}

KernelTask* kernel_mutex_owner(const KernelMutex* mutex) {
    CpuLock lock(cpu().lock, std::defer_lock);  // owners change on the CPU thread alone
    if (!cpu_is_cpu_thread()) lock.lock();
    return mutex->owner;
}

// ---- Event groups -----------------------------------------------------------------------------------

static bool group_satisfied(uint32_t bits, uint32_t wanted, bool wait_all) {
    // With no wanted bits, waiting for all succeeds at once and waiting for any never does.
    return wait_all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

void kernel_event_group_create(KernelEventGroup* group) { *group = KernelEventGroup{0, waiters_new()}; }

void kernel_event_group_delete(KernelEventGroup* group) {
    CpuLock lock(cpu().lock);
    waiters_delete(group->waiters);
    group->waiters = nullptr;
}

// Every waiter is judged against the same snapshot, and the clears are applied after the loop, so
// one waiter's clear cannot rob another. With bits 01, setting 10 releases both a clearing waiter
// for all of 11 and a waiter for 10; both get 11, and the group ends at 00.
static uint32_t group_set(KernelEventGroup* group, uint32_t bits) {
    group->bits |= bits & kKernelEventBitsMask;
    const uint32_t after = group->bits;
    uint32_t to_clear = 0;
    KernelTaskControl* waiter = group->waiters->head;
    while (waiter != nullptr) {
        // Read first, because making the waiter ready may unlink it.
        KernelTaskControl* next = waiter->next_waiter;
        if (group_satisfied(after, waiter->group_bits, waiter->group_wait_all)) {
            waiter->group_result = after;
            if (waiter->group_clear) to_clear |= waiter->group_bits;
            cpu_make_ready(waiter, Wake::Signalled);
        }
        waiter = next;
    }
    group->bits &= ~to_clear;
    return after;
}

uint32_t kernel_event_group_set(KernelEventGroup* group, uint32_t bits) {
    KernelCall call;
    const uint32_t after = group_set(group, bits);
    cpu_preempt_if_needed(call.lock());
    return after;
}

uint32_t kernel_event_group_set_from_isr(KernelEventGroup* group, uint32_t bits) {
    KernelCall call;
    return group_set(group, bits);
}

uint32_t kernel_event_group_clear(KernelEventGroup* group, uint32_t bits) {
    CpuLock lock(cpu().lock);
    const uint32_t before = group->bits;
    group->bits &= ~bits;
    return before;
}

uint32_t kernel_event_group_get(const KernelEventGroup* group) {
    CpuLock lock(cpu().lock);
    return group->bits;
}

bool kernel_event_group_wait(KernelEventGroup* group, uint32_t bits, bool wait_all, bool clear_on_exit,
                             uint32_t* value, KernelTick timeout) {
    KernelCall call;
    if (group_satisfied(group->bits, bits, wait_all)) {
        *value = group->bits;
        if (clear_on_exit) group->bits &= ~bits;
        return true;
    }
    if (timeout == 0) {
        *value = group->bits;
        return false;
    }
    cpu_check_may_block();
    KernelTaskControl* self = cpu().current;
    // group_set reads these through the wait list, so they must be filled in before the task
    // blocks.
    self->group_bits = bits;
    self->group_wait_all = wait_all;
    self->group_clear = clear_on_exit;
    const MachineTime deadline =
        timeout == kKernelWaitForever ? kMachineTimeNever : cpu_deadline_after_ticks(timeout);
    for (;;) {
        const Wake wake = cpu_block(call.lock(), group->waiters, deadline);
        // The group's bits are not tested again: group_set may already have cleared them, so the
        // saved result counts.
        if (wake == Wake::Signalled) {
            *value = self->group_result;
            return true;
        }
        // Any other wake blocks again with the same deadline, so the total wait does not grow.
        if (wake == Wake::Timeout || cpu_now() >= deadline) {
            *value = group->bits;
            return false;
        }
    }
}
