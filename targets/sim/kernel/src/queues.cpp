// Queues, semaphores and stream buffers: objects that hold items or bytes and block their readers
// and writers. A change wakes every waiter, which re-checks in priority order; on one CPU the
// highest-priority waiter runs first and takes what it waited for.
#include <algorithm>
#include <cstring>

#include "cpu.h"

namespace {

// Finishes an operation that may have made a waiter ready: switch now if it outranks the caller.
void settle(KernelCall& call) { cpu_preempt_if_needed(call.lock()); }

// The storage is a ring: head is the index of the oldest item and count says how many follow. A
// full queue is refused without waiting, so a caller that wants to wait must do so first.
bool queue_put(KernelQueue* queue, const void* item, bool front) {
    if (queue->count == queue->capacity) return false;
    size_t slot;
    if (front) {
        // Steps back one slot. Adding the capacity before subtracting keeps the unsigned value
        // from wrapping at head 0: with capacity 4, (0 + 4 - 1) % 4 gives slot 3.
        queue->head = (queue->head + queue->capacity - 1) % queue->capacity;
        slot = queue->head;
    } else {
        // The first free slot lies just past the newest item: with capacity 4, head 3 and count 2
        // it is (3 + 2) % 4 = 1.
        slot = (queue->head + queue->count) % queue->capacity;
    }
    std::memcpy(queue->storage + slot * queue->item_size, item, queue->item_size);
    ++queue->count;
    cpu_wake_all(queue->readers);
    return true;
}

// Without remove this is a peek: the item is copied out but head and count stay, and no writer is
// woken because no slot came free.
bool queue_take(KernelQueue* queue, void* item, bool remove) {
    if (queue->count == 0) return false;
    std::memcpy(item, queue->storage + queue->head * queue->item_size, queue->item_size);
    if (remove) {
        queue->head = (queue->head + 1) % queue->capacity;
        --queue->count;
        cpu_wake_all(queue->writers);
    }
    return true;
}

// The wait and the put run inside one KernelCall, so the room that the wait found is still there
// for queue_put. On a time-out the put is skipped and false is returned.
bool queue_send(KernelQueue* queue, const void* item, KernelTick timeout, bool front) {
    KernelCall call;
    const bool sent = cpu_wait_for(call.lock(), queue->writers, timeout,
                                   [&] { return queue->count < queue->capacity; }) &&
                      queue_put(queue, item, front);
    settle(call);
    return sent;
}

// A peek waits for an item just as a receive does; the two differ only in what queue_take does
// afterwards.
bool queue_receive(KernelQueue* queue, void* item, KernelTick timeout, bool remove) {
    KernelCall call;
    const bool received =
        cpu_wait_for(call.lock(), queue->readers, timeout, [&] { return queue->count > 0; }) &&
        queue_take(queue, item, remove);
    settle(call);
    return received;
}

}  // namespace

// ---- Queues ---------------------------------------------------------------------------------------

void kernel_queue_create(KernelQueue* queue, size_t capacity, size_t item_size, void* storage) {
    // The storage belongs to the caller and must hold capacity * item_size bytes for as long as
    // the queue is in use.
    if (capacity == 0 || item_size == 0 || storage == nullptr) kernel_fatal("queue without room");
    *queue = KernelQueue{static_cast<uint8_t*>(storage), item_size, capacity, 0, 0, waiters_new(), waiters_new()};
}

// Only the two waiter lists are released here; the item storage stays with the caller.
void kernel_queue_delete(KernelQueue* queue) {
    CpuLock lock(cpu().lock);
    waiters_delete(queue->readers);
    waiters_delete(queue->writers);
    queue->readers = queue->writers = nullptr;
}

bool kernel_queue_send(KernelQueue* queue, const void* item, KernelTick timeout) {
    return queue_send(queue, item, timeout, false);
}

bool kernel_queue_send_front(KernelQueue* queue, const void* item, KernelTick timeout) {
    return queue_send(queue, item, timeout, true);
}

bool kernel_queue_receive(KernelQueue* queue, void* item, KernelTick timeout) {
    return queue_receive(queue, item, timeout, true);
}

bool kernel_queue_peek(KernelQueue* queue, void* item, KernelTick timeout) {
    return queue_receive(queue, item, timeout, false);
}

// Gives up at once on a full queue, since there is no wait and no time-out. It also leaves out
// settle, so no switch is asked for from here.
bool kernel_queue_send_from_isr(KernelQueue* queue, const void* item) {
    KernelCall call;
    return queue_put(queue, item, false);
}

bool kernel_queue_receive_from_isr(KernelQueue* queue, void* item) {
    KernelCall call;
    return queue_take(queue, item, true);
}

size_t kernel_queue_count(const KernelQueue* queue) {
    CpuLock lock(cpu().lock);
    return queue->count;
}

size_t kernel_queue_space(const KernelQueue* queue) {
    CpuLock lock(cpu().lock);
    return queue->capacity - queue->count;
}

// The old bytes stay in storage but cannot be reached with a count of 0. Only writers are woken,
// as a reset makes room and brings no items.
void kernel_queue_reset(KernelQueue* queue) {
    KernelCall call;
    queue->head = 0;
    queue->count = 0;
    cpu_wake_all(queue->writers);
    settle(call);
}

// ---- Semaphores -------------------------------------------------------------------------------------

void kernel_semaphore_create(KernelSemaphore* semaphore, uint32_t max_count, uint32_t initial) {
    // An initial count equal to the maximum is allowed and makes a semaphore that starts full.
    if (max_count == 0 || initial > max_count) kernel_fatal("semaphore counts out of range");
    *semaphore = KernelSemaphore{initial, max_count, waiters_new()};
}

void kernel_semaphore_delete(KernelSemaphore* semaphore) {
    CpuLock lock(cpu().lock);
    waiters_delete(semaphore->takers);
    semaphore->takers = nullptr;
}

// At the maximum the give is refused and the count stays: with a maximum of 1, a second give in a
// row returns false.
static bool semaphore_give(KernelSemaphore* semaphore) {
    if (semaphore->count >= semaphore->max_count) return false;
    ++semaphore->count;
    cpu_wake_all(semaphore->takers);
    return true;
}

// Wakes nobody, because a give never waits for room.
static bool semaphore_take(KernelSemaphore* semaphore) {
    if (semaphore->count == 0) return false;
    --semaphore->count;
    return true;
}

bool kernel_semaphore_take(KernelSemaphore* semaphore, KernelTick timeout) {
    KernelCall call;
    // The check only looks at the count; semaphore_take then lowers it within the same KernelCall.
    // No settle follows, as a take makes no other task ready.
    return cpu_wait_for(call.lock(), semaphore->takers, timeout, [&] { return semaphore->count > 0; }) &&
           semaphore_take(semaphore);
}

bool kernel_semaphore_give(KernelSemaphore* semaphore) {
    KernelCall call;
    const bool given = semaphore_give(semaphore);
    settle(call);
    return given;
}

bool kernel_semaphore_take_from_isr(KernelSemaphore* semaphore) {
    KernelCall call;
    return semaphore_take(semaphore);
}

bool kernel_semaphore_give_from_isr(KernelSemaphore* semaphore) {
    KernelCall call;
    return semaphore_give(semaphore);
}

uint32_t kernel_semaphore_count(const KernelSemaphore* semaphore) {
    CpuLock lock(cpu().lock);
    return semaphore->count;
}

// ---- Stream buffers ---------------------------------------------------------------------------------

namespace {

// Writes as much as fits and returns that number, which may be 0. With size 8, head 6 and count 1,
// five bytes go to slots 7, 0, 1, 2 and 3, and count becomes 6.
size_t stream_write(KernelStreamBuffer* buffer, const uint8_t* data, size_t length) {
    const size_t count = std::min(length, buffer->size - buffer->count);
    for (size_t i = 0; i < count; ++i) {
        buffer->storage[(buffer->head + buffer->count + i) % buffer->size] = data[i];
    }
    buffer->count += count;
    // Waiting readers sleep until the trigger level is reached. With a level of 4, three bytes in
    // an empty buffer wake nobody and the fourth does. A level of 0 is treated as 1, so an empty
    // buffer wakes no reader.
    if (buffer->count >= std::max<size_t>(buffer->trigger_level, 1)) cpu_wake_all(buffer->readers);
    return count;
}

// Takes the oldest bytes, at most count of them. Writers are woken only if something was read,
// since otherwise no room came free.
size_t stream_read(KernelStreamBuffer* buffer, uint8_t* data, size_t length) {
    const size_t count = std::min(length, buffer->count);
    for (size_t i = 0; i < count; ++i) data[i] = buffer->storage[(buffer->head + i) % buffer->size];
    buffer->head = (buffer->head + count) % buffer->size;
    buffer->count -= count;
    if (count > 0) cpu_wake_all(buffer->writers);
    return count;
}

}  // namespace

// The trigger level is cut down to size, because a reader waiting for more bytes than the buffer
// can hold would never see its level reached.
void kernel_stream_buffer_create(KernelStreamBuffer* buffer, size_t size, size_t trigger_level, void* storage) {
    if (size == 0 || storage == nullptr) kernel_fatal("stream buffer without room");
    *buffer = KernelStreamBuffer{static_cast<uint8_t*>(storage), size, 0, 0, std::min(trigger_level, size),
                                 waiters_new(), waiters_new()};
}

void kernel_stream_buffer_delete(KernelStreamBuffer* buffer) {
    CpuLock lock(cpu().lock);
    waiters_delete(buffer->readers);
    waiters_delete(buffer->writers);
    buffer->readers = buffer->writers = nullptr;
}

size_t kernel_stream_buffer_send(KernelStreamBuffer* buffer, const void* data, size_t length, KernelTick timeout) {
    KernelCall call;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A first attempt without blocking. With a zero time-out its result stands, even if only part
    // of the data went in.
    size_t written = stream_write(buffer, bytes, length);
    if (written < length && timeout != 0) {
        cpu_check_may_block();
        const MachineTime deadline =
            timeout == kKernelWaitForever ? kMachineTimeNever : cpu_deadline_after_ticks(timeout);
        // Writes in pieces, so data longer than the whole buffer can pass through while a reader
        // drains it. The deadline is fixed before the loop and covers all the pieces together.
        while (written < length && cpu_now() < deadline) {
            const Wake wake = cpu_block(call.lock(), buffer->writers, deadline);
            // Tried even after a time-out, so room that appeared just before the wake is still
            // used; the return value then counts the bytes that did go in.
            written += stream_write(buffer, bytes + written, length - written);
            if (wake == Wake::Timeout) break;
        }
    }
    settle(call);
    return written;
}

size_t kernel_stream_buffer_receive(KernelStreamBuffer* buffer, void* data, size_t length, KernelTick timeout) {
    KernelCall call;
    // Only an empty buffer makes the caller wait. With a trigger level of 4 and 2 bytes present,
    // those 2 are returned at once.
    if (buffer->count == 0 && timeout != 0) {
        const size_t trigger = std::max<size_t>(buffer->trigger_level, 1);
        // The result is ignored on purpose: after a time-out the read below returns whatever
        // arrived under the trigger level, possibly nothing.
        cpu_wait_for(call.lock(), buffer->readers, timeout, [&] { return buffer->count >= trigger; });
    }
    const size_t read = stream_read(buffer, static_cast<uint8_t*>(data), length);
    settle(call);
    return read;
}

// May accept only part of the data; the caller must look at the returned count, as nothing here
// waits for the rest.
size_t kernel_stream_buffer_send_from_isr(KernelStreamBuffer* buffer, const void* data, size_t length) {
    KernelCall call;
    return stream_write(buffer, static_cast<const uint8_t*>(data), length);
}

size_t kernel_stream_buffer_receive_from_isr(KernelStreamBuffer* buffer, void* data, size_t length) {
    KernelCall call;
    return stream_read(buffer, static_cast<uint8_t*>(data), length);
}

size_t kernel_stream_buffer_available(const KernelStreamBuffer* buffer) {
    CpuLock lock(cpu().lock);
    return buffer->count;
}

size_t kernel_stream_buffer_space(const KernelStreamBuffer* buffer) {
    CpuLock lock(cpu().lock);
    return buffer->size - buffer->count;
}

// Drops the unread bytes by forgetting them, then wakes writers because the whole buffer is free
// again.
void kernel_stream_buffer_reset(KernelStreamBuffer* buffer) {
    KernelCall call;
    buffer->head = 0;
    buffer->count = 0;
    cpu_wake_all(buffer->writers);
    settle(call);
}
