// Message queue: one heap block holding the kernel queue, the event loop link and the message
// storage behind them (the kernel copies messages byte by byte, so the storage needs no
// alignment). Puts notify In subscribers, gets and resets notify Out subscribers.
#include "dexi/core/message_queue.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/sync_object_i.h"
#include "kernel/kernel.h"

// Gives threads, interrupt handlers and event loops one queue object built on a kernel queue. Puts
// and gets share one path, transfer, which picks the interrupt or thread form of the kernel call
// and, after a success, notifies the event loop link for the opposite side. The contract table is
// how a loop reaches that link and asks whether the queue is ready. Counts and sizes are read from
// the kernel queue itself, so no second copy of the state has to be kept in step.
struct DexiMessageQueue {
    KernelQueue queue;
    DexiEventLoopLink link;
};

// Both levels can hold at once: with 4 slots and 1 message, In and Out are both true. An empty
// queue is ready only for Out, a full one only for In.
static bool message_queue_get_level(void* object, DexiEventLoopEvent event) {
    const KernelQueue* queue = &static_cast<DexiMessageQueue*>(object)->queue;
    return (event & DexiEventLoopEventIn) ? kernel_queue_count(queue) > 0
                                          : kernel_queue_space(queue) > 0;
}

const DexiEventLoopContract dexi_message_queue_event_loop_contract = {
    .get_link = dexi_sync_object_link<DexiMessageQueue>,
    .get_level = message_queue_get_level,
};

DexiMessageQueue* dexi_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    dexi_check(!kernel_in_isr());
    dexi_check(msg_count > 0 && msg_size > 0);
    const size_t storage_size = static_cast<size_t>(msg_count) * msg_size;
    // The link is not set here, so it starts as the zeroes the device heap fills in. Eight
    // messages of 12 bytes add 96 bytes behind the struct, and queue + 1 is the first of them.
    auto* queue = static_cast<DexiMessageQueue*>(malloc(sizeof(DexiMessageQueue) + storage_size));
    kernel_queue_create(&queue->queue, msg_count, msg_size, queue + 1);
    return queue;
}

void dexi_message_queue_free(DexiMessageQueue* queue) {
    dexi_sync_object_free(queue, &DexiMessageQueue::queue, kernel_queue_delete);
}

namespace {

enum class Direction : uint8_t { Put, Get };

// Put and get share the rules of dexi_isr_or_thread_status, and a success notifies the loop
// waiting on the other side.
DexiStatus transfer(DexiMessageQueue* queue, void* msg, uint32_t timeout, Direction direction) {
    dexi_check(queue);
    // A null message is reported to the caller as a status, while a null queue is a failed check.
    if(msg == nullptr) {
        return DexiStatusErrorParameter;
    }
    const bool put = direction == Direction::Put;
    const DexiStatus status =
        put ? dexi_isr_or_thread_status(timeout, kernel_queue_send_from_isr, kernel_queue_send,
                                        &queue->queue, msg)
            : dexi_isr_or_thread_status(timeout, kernel_queue_receive_from_isr,
                                        kernel_queue_receive, &queue->queue, msg);
    if(status != DexiStatusOk) {
        return status;
    }
    // Reached only after a message really moved, so a timed-out or refused transfer wakes no loop.
    // A put makes the queue readable (In), a get frees a slot (Out).
    dexi_event_loop_link_notify(&queue->link, put ? DexiEventLoopEventIn : DexiEventLoopEventOut);
    return DexiStatusOk;
}

}  // namespace

DexiStatus dexi_message_queue_put(DexiMessageQueue* queue, const void* msg, uint32_t timeout) {
    return transfer(queue, const_cast<void*>(msg), timeout, Direction::Put);
}

DexiStatus dexi_message_queue_get(DexiMessageQueue* queue, void* msg, uint32_t timeout) {
    return transfer(queue, msg, timeout, Direction::Get);
}

uint32_t dexi_message_queue_get_capacity(DexiMessageQueue* queue) {
    dexi_check(queue);
    return queue->queue.capacity;
}

uint32_t dexi_message_queue_get_message_size(DexiMessageQueue* queue) {
    dexi_check(queue);
    return queue->queue.item_size;
}

uint32_t dexi_message_queue_get_count(DexiMessageQueue* queue) {
    dexi_check(queue);
    return kernel_queue_count(&queue->queue);
}

uint32_t dexi_message_queue_get_space(DexiMessageQueue* queue) {
    dexi_check(queue);
    return kernel_queue_space(&queue->queue);
}

DexiStatus dexi_message_queue_reset(DexiMessageQueue* queue) {
    dexi_check(queue);
    if(kernel_in_isr()) {
        return DexiStatusErrorISR;
    }
    kernel_queue_reset(&queue->queue);
    // Only Out is notified, since a reset frees slots and never adds a message.
    dexi_event_loop_link_notify(&queue->link, DexiEventLoopEventOut);
    return DexiStatusOk;
}
