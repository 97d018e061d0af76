// Counting semaphore: one heap block holding the kernel semaphore and the event loop link.
// Releases notify In subscribers, acquisitions notify Out subscribers.
#include "dexi/core/semaphore.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/sync_object_i.h"
#include "kernel/kernel.h"

// Puts a kernel counting semaphore behind a handle that event loops can also watch. Acquire and
// release change the kernel count first and notify the link only after that succeeded, so a failed
// call announces nothing. The contract gives an event loop both the link and the current level,
// taken from the same heap block.
struct DexiSemaphore {
    KernelSemaphore semaphore;
    DexiEventLoopLink link;
};

static bool semaphore_get_level(void* object, DexiEventLoopEvent event) {
    const KernelSemaphore* semaphore = &static_cast<DexiSemaphore*>(object)->semaphore;
    const uint32_t count = kernel_semaphore_count(semaphore);
    // An event without the In bit is judged as Out. With a maximum of 3, a count of 1 makes both
    // levels true, 0 makes only Out true and 3 only In.
    return (event & DexiEventLoopEventIn) ? count > 0 : count < semaphore->max_count;
}

const DexiEventLoopContract dexi_semaphore_event_loop_contract = {
    .get_link = dexi_sync_object_link<DexiSemaphore>,
    .get_level = semaphore_get_level,
};

DexiSemaphore* dexi_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    dexi_check(!kernel_in_isr());
    // A start above the maximum would make the subtraction in dexi_semaphore_get_space wrap
    // around.
    dexi_check(max_count >= 1 && initial_count <= max_count);
    auto* semaphore = static_cast<DexiSemaphore*>(malloc(sizeof(DexiSemaphore)));
    kernel_semaphore_create(&semaphore->semaphore, max_count, initial_count);
    return semaphore;
}

void dexi_semaphore_free(DexiSemaphore* semaphore) {
    dexi_sync_object_free(semaphore, &DexiSemaphore::semaphore, kernel_semaphore_delete);
}

DexiStatus dexi_semaphore_acquire(DexiSemaphore* semaphore, uint32_t timeout) {
    dexi_check(semaphore);
    const DexiStatus status = dexi_isr_or_thread_status(
        timeout, kernel_semaphore_take_from_isr, kernel_semaphore_take, &semaphore->semaphore);
    if(status != DexiStatusOk) {
        return status;
    }
    // The unit just taken leaves room for one release, which is the condition Out subscribers wait
    // for.
    dexi_event_loop_link_notify(&semaphore->link, DexiEventLoopEventOut);
    return DexiStatusOk;
}

DexiStatus dexi_semaphore_release(DexiSemaphore* semaphore) {
    dexi_check(semaphore);
    const bool given = dexi_isr_or_thread(kernel_semaphore_give_from_isr, kernel_semaphore_give,
                                          &semaphore->semaphore);
    if(!given) {
        return DexiStatusErrorResource;
    }
    dexi_event_loop_link_notify(&semaphore->link, DexiEventLoopEventIn);
    return DexiStatusOk;
}

uint32_t dexi_semaphore_get_count(DexiSemaphore* semaphore) {
    dexi_check(semaphore);
    return kernel_semaphore_count(&semaphore->semaphore);
}

uint32_t dexi_semaphore_get_space(DexiSemaphore* semaphore) {
    dexi_check(semaphore);
    // A snapshot: a maximum of 5 and a count of 2 give 3, until the next acquire or release.
    return semaphore->semaphore.max_count - kernel_semaphore_count(&semaphore->semaphore);
}
