// Mutex: one heap block holding the kernel mutex (with priority inheritance) and an event loop
// link. The link keeps the mutex shaped like the other objects, though no loop subscribes to it:
// taking notifies Out, releasing notifies In.
#include "dexi/core/mutex.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/sync_object_i.h"

// Wraps the kernel mutex with status codes, event loop notifications and a scope guard. Acquire
// and release refuse interrupt context first, then let the kernel decide, and notify the link only
// when the kernel call succeeded. DexiMutexLock builds on those two calls and turns any failure
// into a failed check.
struct DexiMutex {
    KernelMutex mutex;
    DexiEventLoopLink link;
};

static bool mutex_get_level(void* object, DexiEventLoopEvent event) {
    // Ownership is the whole state: no owner means In is ready, an owner means Out is ready.
    const bool taken = kernel_mutex_owner(&static_cast<DexiMutex*>(object)->mutex) != nullptr;
    return (event & DexiEventLoopEventIn) ? !taken : taken;
}

const DexiEventLoopContract dexi_mutex_event_loop_contract = {
    .get_link = dexi_sync_object_link<DexiMutex>,
    .get_level = mutex_get_level,
};

DexiMutex* dexi_mutex_alloc(DexiMutexType type) {
    dexi_check(!kernel_in_isr());
    if(type != DexiMutexTypeNormal && type != DexiMutexTypeRecursive) {
        dexi_crash(nullptr);
    }
    auto* mutex = static_cast<DexiMutex*>(malloc(sizeof(DexiMutex)));
    kernel_mutex_create(&mutex->mutex, type == DexiMutexTypeRecursive);
    return mutex;
}

void dexi_mutex_free(DexiMutex* mutex) {
    dexi_sync_object_free(mutex, &DexiMutex::mutex, kernel_mutex_delete);
}

DexiStatus dexi_mutex_acquire(DexiMutex* mutex, uint32_t timeout) {
    dexi_check(mutex);
    if(kernel_in_isr()) {
        return DexiStatusErrorISR;
    }
    // The kernel only says that the take failed; the time-out the caller gave decides which status
    // that becomes.
    if(!kernel_mutex_take(&mutex->mutex, timeout)) {
        return dexi_wait_failure(timeout);
    }
    dexi_event_loop_link_notify(&mutex->link, DexiEventLoopEventOut);
    return DexiStatusOk;
}

DexiStatus dexi_mutex_release(DexiMutex* mutex) {
    dexi_check(mutex);
    if(kernel_in_isr()) {
        return DexiStatusErrorISR;
    }
    if(!kernel_mutex_give(&mutex->mutex)) {
        return DexiStatusErrorResource;
    }
    dexi_event_loop_link_notify(&mutex->link, DexiEventLoopEventIn);
    return DexiStatusOk;
}

DexiThreadId dexi_mutex_get_owner(DexiMutex* mutex) {
    dexi_check(mutex);
    return kernel_mutex_owner(&mutex->mutex);
}

DexiMutexLock::DexiMutexLock(DexiMutex* mutex) : mutex_(mutex) {
    // Any status but Ok stops here, so a guard built in an interrupt fails its check and never
    // runs on unlocked.
    dexi_check(dexi_mutex_acquire(mutex_, DexiWaitForever) == DexiStatusOk);
}

DexiMutexLock::~DexiMutexLock() {
    // The guard must end in the thread that created it, because a release by a non-holder returns
    // an error and fails this check.
    dexi_check(dexi_mutex_release(mutex_) == DexiStatusOk);
}
