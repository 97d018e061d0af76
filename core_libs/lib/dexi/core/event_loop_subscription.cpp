// Subscriptions of an event loop to synchronisation objects, and their notification path.
//
// Objects notify from any context, interrupt handlers included, so everything a notification
// touches (the link slots, the waiting list, the subscription list) changes only inside critical
// sections. A notification never allocates: the item is linked into the waiting list at most once.
// Items are allocated and freed outside critical sections, by the owner thread.
#include <cstdlib>

#include "dexi/core/check.h"
#include "dexi/core/event_loop_contracts.h"
#include "dexi/core/event_loop_i.h"
#include "dexi/core/kernel.h"

namespace {

template <typename Object>
void invoke_typed(DexiEventLoopItemCallback callback, void* object, void* context) {
    reinterpret_cast<void (*)(Object*, void*)>(callback)(static_cast<Object*>(object), context);
}

DexiEventLoopItem* tree_find(const DexiEventLoop* loop, const void* object) {
    for(DexiEventLoopItem* item = loop->tree.front(); item; item = DexiEventLoopTree::next(item)) {
        if(item->object == object) {
            return item;
        }
    }
    return nullptr;
}

// The link slot an item occupies on its object.
DexiEventLoopItem** link_slot(DexiEventLoopLink* link, DexiEventLoopEvent event) {
    switch(event & DexiEventLoopEventMask) {
    case DexiEventLoopEventIn:
        return &link->item_in;
    case DexiEventLoopEventOut:
        return &link->item_out;
    default:
        dexi_crash(nullptr);
    }
}

// Must run inside a critical section.
void item_notify(DexiEventLoopItem* item) {
    dexi_check(item->owner);
    if(!DexiEventLoopWaitingList::contains(item)) {
        item->owner->waiting_list.push_back(item);
    }
    dexi_event_loop_raise(item->owner, DexiEventLoopFlagEvent);
}

DexiEventLoopEvent item_level_event(const DexiEventLoopItem* item) {
    return static_cast<DexiEventLoopEvent>(item->event & DexiEventLoopEventMask);
}

bool item_is_ready(const DexiEventLoopItem* item) {
    return item->contract->get_level(item->object, item_level_event(item));
}

// Detaches the item from the loop; true if the caller must free it now, false if it is running
// and gets freed after its callback. Must run inside a critical section.
bool item_detach(DexiEventLoop* loop, DexiEventLoopItem* item) {
    loop->tree.remove(item);
    DexiEventLoopItem** slot = link_slot(item->contract->get_link(item->object), item->event);
    dexi_check(*slot == item);
    *slot = nullptr;
    if(DexiEventLoopWaitingList::contains(item)) {
        loop->waiting_list.remove(item);
    }
    if(item == loop->current_item) {
        item->owner = nullptr;
        return false;
    }
    return true;
}

void subscribe(DexiEventLoop* loop, void* object, const DexiEventLoopContract* contract,
               DexiEventLoopEvent event, DexiEventLoopItemCallback callback,
               DexiEventLoopItemInvoke invoke, void* context) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    dexi_check(object);
    dexi_check(callback);
    dexi_assert(contract);

    auto* item = static_cast<DexiEventLoopItem*>(malloc(sizeof(DexiEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->invoke = invoke;
    item->callback_context = context;

    DexiCriticalSection critical;
    dexi_check(tree_find(loop, object) == nullptr);
    loop->tree.push_back(item);
    DexiEventLoopItem** slot = link_slot(contract->get_link(object), event);
    dexi_check(*slot == nullptr);
    *slot = item;
    // A level-triggered subscriber also hears of what was there before it came: messages already
    // queued are served without waiting for the next put.
    if(!(event & DexiEventLoopEventFlagEdge) && item_is_ready(item)) {
        item_notify(item);
    }
}

DexiEventLoopProcessStatus item_process(DexiEventLoopItem* item) {
    if(item->event & DexiEventLoopEventFlagEdge) {
        item->invoke(item->callback, item->object, item->callback_context);
        return DexiEventLoopProcessStatusComplete;
    }
    if(!item_is_ready(item)) {
        return DexiEventLoopProcessStatusComplete;
    }
    item->invoke(item->callback, item->object, item->callback_context);
    // An item unsubscribed by its callback may belong to an object that is gone by now.
    if(item->owner == nullptr) {
        return DexiEventLoopProcessStatusFreeLater;
    }
    return item_is_ready(item) ? DexiEventLoopProcessStatusIncomplete
                               : DexiEventLoopProcessStatusComplete;
}

}  // namespace

void dexi_event_loop_link_notify(DexiEventLoopLink* link, DexiEventLoopEvent event) {
    dexi_check(link);
    if((event & DexiEventLoopEventMask) == 0) {
        dexi_crash(nullptr);
    }
    DexiCriticalSection critical;
    if((event & DexiEventLoopEventIn) && link->item_in) {
        item_notify(link->item_in);
    }
    if((event & DexiEventLoopEventOut) && link->item_out) {
        item_notify(link->item_out);
    }
}

void dexi_event_loop_subscribe_message_queue(DexiEventLoop* loop, DexiMessageQueue* queue,
                                             DexiEventLoopEvent event,
                                             DexiEventLoopMessageQueueCallback callback,
                                             void* context) {
    subscribe(loop, queue, &dexi_message_queue_event_loop_contract, event,
              reinterpret_cast<DexiEventLoopItemCallback>(callback),
              invoke_typed<DexiMessageQueue>, context);
}

void dexi_event_loop_subscribe_semaphore(DexiEventLoop* loop, DexiSemaphore* semaphore,
                                         DexiEventLoopEvent event,
                                         DexiEventLoopSemaphoreCallback callback, void* context) {
    subscribe(loop, semaphore, &dexi_semaphore_event_loop_contract, event,
              reinterpret_cast<DexiEventLoopItemCallback>(callback), invoke_typed<DexiSemaphore>,
              context);
}

void dexi_event_loop_subscribe_event_flag(DexiEventLoop* loop, DexiEventFlag* flag,
                                          DexiEventLoopEvent event,
                                          DexiEventLoopEventFlagCallback callback, void* context) {
    subscribe(loop, flag, &dexi_event_flag_event_loop_contract, event,
              reinterpret_cast<DexiEventLoopItemCallback>(callback), invoke_typed<DexiEventFlag>,
              context);
}

void dexi_event_loop_subscribe_stream_buffer(DexiEventLoop* loop, DexiStreamBuffer* buffer,
                                             DexiEventLoopEvent event,
                                             DexiEventLoopStreamBufferCallback callback,
                                             void* context) {
    subscribe(loop, buffer, &dexi_stream_buffer_event_loop_contract, event,
              reinterpret_cast<DexiEventLoopItemCallback>(callback),
              invoke_typed<DexiStreamBuffer>, context);
}

void dexi_event_loop_unsubscribe(DexiEventLoop* loop, void* object) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    bool free_now = false;
    DexiEventLoopItem* item = nullptr;
    {
        DexiCriticalSection critical;
        item = tree_find(loop, object);
        dexi_check(item);
        dexi_check(item->owner == loop);
        free_now = item_detach(loop, item);
    }
    if(free_now) {
        free(item);
    }
}

bool dexi_event_loop_is_subscribed(DexiEventLoop* loop, void* object) {
    dexi_check(loop);
    dexi_event_loop_check_owner(loop);
    DexiCriticalSection critical;
    return tree_find(loop, object) != nullptr;
}

void dexi_event_loop_process_waiting_item(DexiEventLoop* loop) {
    DexiEventLoopItem* item = nullptr;
    {
        DexiCriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    if(item == nullptr) {
        return;
    }

    // A one-shot item leaves before its call; as the current item it stays valid until after it.
    loop->current_item = item;
    if(item->event & DexiEventLoopEventFlagOnce) {
        DexiCriticalSection critical;
        item_detach(loop, item);
    }
    DexiEventLoopProcessStatus status = item_process(item);
    loop->current_item = nullptr;
    if(item->owner == nullptr) {
        status = DexiEventLoopProcessStatusFreeLater;
    }

    switch(status) {
    case DexiEventLoopProcessStatusComplete:
        break;
    case DexiEventLoopProcessStatusIncomplete: {
        DexiCriticalSection critical;
        if(!DexiEventLoopWaitingList::contains(item)) {
            loop->waiting_list.push_back(item);
        }
        break;
    }
    case DexiEventLoopProcessStatusFreeLater:
        free(item);
        break;
    default:
        dexi_crash(nullptr);
    }

    // One item per wake: the next one waits for the next pass, after timers and other flags.
    DexiCriticalSection critical;
    if(!loop->waiting_list.empty()) {
        dexi_event_loop_raise(loop, DexiEventLoopFlagEvent);
    }
}

void dexi_event_loop_discard_items(DexiEventLoop* loop) {
    while(true) {
        DexiEventLoopItem* item = nullptr;
        {
            DexiCriticalSection critical;
            item = loop->tree.front();
            if(item == nullptr) {
                return;
            }
            item_detach(loop, item);
        }
        free(item);
    }
}
