// Stream buffer: one heap block holding the kernel stream buffer, the event loop link and the
// byte storage behind them. A send notifies In subscribers only once the bytes available reach
// the trigger level, the same point at which a waiting reader wakes; reads and resets notify Out.
#include "dexi/core/stream_buffer.h"

#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/sync_object_i.h"
#include "kernel/kernel.h"

struct DexiStreamBuffer {
    KernelStreamBuffer buffer;
    DexiEventLoopLink link;
};

static bool stream_buffer_get_level(void* object, DexiEventLoopEvent event) {
    const KernelStreamBuffer* buffer = &static_cast<DexiStreamBuffer*>(object)->buffer;
    return (event & DexiEventLoopEventIn) ? kernel_stream_buffer_available(buffer) > 0
                                          : kernel_stream_buffer_space(buffer) > 0;
}

const DexiEventLoopContract dexi_stream_buffer_event_loop_contract = {
    .get_link = dexi_sync_object_link<DexiStreamBuffer>,
    .get_level = stream_buffer_get_level,
};

DexiStreamBuffer* dexi_stream_buffer_alloc(size_t size, size_t trigger_level) {
    dexi_check(!kernel_in_isr());
    dexi_check(size > 0);
    dexi_check(trigger_level <= size);
    // A reader cannot wait for "no bytes": a level of 0 means the first byte.
    if(trigger_level == 0) {
        trigger_level = 1;
    }
    auto* buffer = static_cast<DexiStreamBuffer*>(malloc(sizeof(DexiStreamBuffer) + size));
    kernel_stream_buffer_create(&buffer->buffer, size, trigger_level, buffer + 1);
    return buffer;
}

void dexi_stream_buffer_free(DexiStreamBuffer* buffer) {
    dexi_sync_object_free(buffer, &DexiStreamBuffer::buffer, kernel_stream_buffer_delete);
}

size_t dexi_stream_buffer_send(DexiStreamBuffer* buffer, const void* data, size_t length,
                               uint32_t timeout) {
    dexi_check(buffer);
    if(data == nullptr || length == 0) {
        return 0;
    }
    // An interrupt that asks to wait sends nothing.
    const size_t written =
        dexi_isr_or_thread(timeout, 0, kernel_stream_buffer_send_from_isr,
                           kernel_stream_buffer_send, &buffer->buffer, data, length);
    if(written > 0 &&
       kernel_stream_buffer_available(&buffer->buffer) >= buffer->buffer.trigger_level) {
        dexi_event_loop_link_notify(&buffer->link, DexiEventLoopEventIn);
    }
    return written;
}

size_t dexi_stream_buffer_receive(DexiStreamBuffer* buffer, void* data, size_t length,
                                  uint32_t timeout) {
    dexi_check(buffer);
    if(data == nullptr || length == 0) {
        return 0;
    }
    const size_t read =
        dexi_isr_or_thread(timeout, 0, kernel_stream_buffer_receive_from_isr,
                           kernel_stream_buffer_receive, &buffer->buffer, data, length);
    if(read > 0) {
        dexi_event_loop_link_notify(&buffer->link, DexiEventLoopEventOut);
    }
    return read;
}

size_t dexi_stream_buffer_bytes_available(DexiStreamBuffer* buffer) {
    dexi_check(buffer);
    return kernel_stream_buffer_available(&buffer->buffer);
}

size_t dexi_stream_buffer_spaces_available(DexiStreamBuffer* buffer) {
    dexi_check(buffer);
    return kernel_stream_buffer_space(&buffer->buffer);
}

bool dexi_stream_buffer_is_empty(DexiStreamBuffer* buffer) {
    return dexi_stream_buffer_bytes_available(buffer) == 0;
}

bool dexi_stream_buffer_is_full(DexiStreamBuffer* buffer) {
    return dexi_stream_buffer_spaces_available(buffer) == 0;
}

DexiStatus dexi_stream_buffer_reset(DexiStreamBuffer* buffer) {
    dexi_check(buffer);
    if(kernel_in_isr()) {
        return DexiStatusErrorISR;
    }
    kernel_stream_buffer_reset(&buffer->buffer);
    dexi_event_loop_link_notify(&buffer->link, DexiEventLoopEventOut);
    return DexiStatusOk;
}
