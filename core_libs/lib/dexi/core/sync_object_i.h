// What the synchronisation objects (queues, semaphores, mutexes, event flags, stream buffers)
// share, internal to the core runtime: above all where an operation may run and which kernel call
// it makes there. An interrupt handler must never block: it makes the kernel's interrupt call,
// which never waits, and a caller there that asks to wait is turned away before the object is
// touched. A thread makes the waiting call. Creating and freeing objects, and the operations that
// only make sense for a thread (mutexes, resets, flag waits), are for threads only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "dexi/core/check.h"
#include "dexi/core/event_loop_contracts.h"
#include "dexi/core/status.h"
#include "kernel/kernel.h"

// A failure in a thread is a time-out after waiting and "not now" without.
inline DexiStatus dexi_wait_failure(uint32_t timeout) {
    return timeout != 0 ? DexiStatusErrorTimeout : DexiStatusErrorResource;
}

// The kernel calls come as functions with their arguments. The interrupt form's parameters set the
// types; the thread form takes the same and the time-out last (kept out of deduction, which cannot
// place a pack before another parameter).
template <typename Result, typename Object, typename... Args>
using DexiThreadCall = std::type_identity_t<Result (*)(Object*, Args..., KernelTick)>;

// For operations that never wait (release, set).
template <typename Result, typename Object, typename... Args>
Result dexi_isr_or_thread(Result (*from_isr)(Object*, Args...),
                          Result (*from_thread)(Object*, Args...), Object* object,
                          std::type_identity_t<Args>... args) {
    return kernel_in_isr() ? from_isr(object, args...) : from_thread(object, args...);
}

// For operations that may wait: inside an interrupt only a time-out of 0 is allowed, any other
// gets `refused`.
template <typename Result, typename Object, typename... Args>
Result dexi_isr_or_thread(uint32_t timeout, std::type_identity_t<Result> refused,
                          Result (*from_isr)(Object*, Args...),
                          DexiThreadCall<Result, Object, Args...> from_thread, Object* object,
                          std::type_identity_t<Args>... args) {
    if(kernel_in_isr()) {
        return timeout != 0 ? refused : from_isr(object, args...);
    }
    return from_thread(object, args..., timeout);
}

// The same for operations that either succeed or not (put, get, acquire): asking an interrupt to
// wait is a parameter error, a failure there means "not now", and in a thread see
// dexi_wait_failure.
template <typename Object, typename... Args>
DexiStatus dexi_isr_or_thread_status(uint32_t timeout, bool (*from_isr)(Object*, Args...),
                                     DexiThreadCall<bool, Object, Args...> from_thread,
                                     Object* object, std::type_identity_t<Args>... args) {
    if(kernel_in_isr()) {
        if(timeout != 0) {
            return DexiStatusErrorParameter;
        }
        return from_isr(object, args...) ? DexiStatusOk : DexiStatusErrorResource;
    }
    return from_thread(object, args..., timeout) ? DexiStatusOk : dexi_wait_failure(timeout);
}

// Where the event loop finds the link of an object that keeps it in a member named `link`.
template <typename Object>
DexiEventLoopLink* dexi_sync_object_link(void* object) {
    return &static_cast<Object*>(object)->link;
}

// Frees an object of the kind above after `kernel_delete` has released its kernel part, the
// member `kernel_object`: only a thread may, and only once no event loop subscribes to it.
template <typename Object, typename KernelObject>
void dexi_sync_object_free(Object* object, KernelObject Object::*kernel_object,
                           void (*kernel_delete)(KernelObject*)) {
    dexi_check(!kernel_in_isr());
    dexi_check(object);
    dexi_check(dexi_event_loop_link_is_free(object->link));
    kernel_delete(&(object->*kernel_object));
    free(object);
}
