// Mutex with priority inheritance, normal or recursive. Not usable from interrupt handlers
// (operations there return DexiStatusErrorISR).
#pragma once

#include <cstdint>

#include "dexi/core/status.h"
#include "kernel/kernel.h"

// A thread's id is its kernel task record (also declared by the thread module).
using DexiThreadId = KernelTask*;

enum DexiMutexType : uint8_t {
    DexiMutexTypeNormal = 0,
    DexiMutexTypeRecursive = 1,
};

typedef struct DexiMutex DexiMutex;

#ifdef __cplusplus
extern "C" {
#endif

// Not from an interrupt; an unknown type stops the system.
DexiMutex* dexi_mutex_alloc(DexiMutexType type);
void dexi_mutex_free(DexiMutex* mutex);
DexiStatus dexi_mutex_acquire(DexiMutex* mutex, uint32_t timeout);
// DexiStatusErrorResource when the caller does not hold it.
DexiStatus dexi_mutex_release(DexiMutex* mutex);
// The holder, or null when it is free.
DexiThreadId dexi_mutex_get_owner(DexiMutex* mutex);

#ifdef __cplusplus
}

// Scope guard for a mutex that the caller may wait for without a time-out.
class DexiMutexLock {
public:
    explicit DexiMutexLock(DexiMutex* mutex);
    ~DexiMutexLock();
    DexiMutexLock(const DexiMutexLock&) = delete;
    DexiMutexLock& operator=(const DexiMutexLock&) = delete;

private:
    DexiMutex* mutex_;
};
#endif
