// How the event loop reaches each kind of subscribable object (internal to the core runtime).
// Every object module defines its contract next to the object's layout.
#pragma once

#include "dexi/core/event_loop_link.h"

extern const DexiEventLoopContract dexi_message_queue_event_loop_contract;
extern const DexiEventLoopContract dexi_semaphore_event_loop_contract;
extern const DexiEventLoopContract dexi_event_flag_event_loop_contract;
extern const DexiEventLoopContract dexi_stream_buffer_event_loop_contract;
extern const DexiEventLoopContract dexi_mutex_event_loop_contract;

// True when nothing is subscribed to the object: objects may only be freed then.
inline bool dexi_event_loop_link_is_free(const DexiEventLoopLink& link) {
    return link.item_in == nullptr && link.item_out == nullptr;
}
