// Layout of the event loop, its subscription items and loop timers (internal to the core runtime).
//
// The loop's wake flags live in notification word kDexiEventLoopNotifyIndex of the owner thread.
// The waiting list, the subscription list and the custom bits are shared with interrupt handlers
// and other threads and are touched only inside critical sections; everything else belongs to the
// owner thread alone.
#pragma once

#include <cstdint>

#include "dexi/core/event_loop.h"
#include "dexi/core/intrusive_list.h"
#include "kernel/kernel.h"

constexpr uint32_t kDexiEventLoopNotifyIndex = 2;

enum DexiEventLoopFlag : uint32_t {
    DexiEventLoopFlagEvent = 1U << 0,
    DexiEventLoopFlagStop = 1U << 1,
    DexiEventLoopFlagTimer = 1U << 2,
    DexiEventLoopFlagPending = 1U << 3,
    DexiEventLoopFlagCustom = 1U << 4,
};
constexpr uint32_t kDexiEventLoopFlagAll = DexiEventLoopFlagEvent | DexiEventLoopFlagStop |
                                           DexiEventLoopFlagTimer | DexiEventLoopFlagPending |
                                           DexiEventLoopFlagCustom;

// "No deadline" as a wait time.
constexpr uint32_t kDexiEventLoopWaitNever = 0xFFFFFFFFU;

enum DexiEventLoopState : uint8_t {
    DexiEventLoopStateStopped = 0,
    DexiEventLoopStateRunning = 1,
};

enum DexiEventLoopProcessStatus : uint8_t {
    DexiEventLoopProcessStatusComplete = 0,
    // Still ready after its callback: served again after the other waiting items.
    DexiEventLoopProcessStatusIncomplete = 1,
    // Unsubscribed during its own callback: freed once the callback has returned.
    DexiEventLoopProcessStatusFreeLater = 2,
};

// Subscription callbacks are stored untyped; `invoke` casts back to the subscriber's own type.
typedef void (*DexiEventLoopItemCallback)(void* object, void* context);
typedef void (*DexiEventLoopItemInvoke)(DexiEventLoopItemCallback callback, void* object,
                                        void* context);

struct DexiEventLoopItem {
    // Null once unsubscribed while its callback runs.
    DexiEventLoop* owner;
    DexiEventLoopEvent event;
    void* object;
    const DexiEventLoopContract* contract;
    DexiEventLoopItemCallback callback;
    DexiEventLoopItemInvoke invoke;
    void* callback_context;
    DexiListLinks<DexiEventLoopItem> waiting_links;
    DexiListLinks<DexiEventLoopItem> tree_links;
};

using DexiEventLoopWaitingList = DexiList<DexiEventLoopItem, &DexiEventLoopItem::waiting_links>;
// One item per subscribed object; a service subscribes a handful of objects, so a list is the map.
using DexiEventLoopTree = DexiList<DexiEventLoopItem, &DexiEventLoopItem::tree_links>;

enum DexiEventLoopTimerRequest : uint8_t {
    DexiEventLoopTimerRequestNone = 0,
    DexiEventLoopTimerRequestStart = 1,
    DexiEventLoopTimerRequestStop = 2,
    DexiEventLoopTimerRequestFree = 3,
};

struct DexiEventLoopTimer {
    DexiEventLoop* owner;
    DexiEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    DexiListLinks<DexiEventLoopTimer> list_links;
    DexiListLinks<DexiEventLoopTimer> queue_links;
    DexiEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

using DexiEventLoopTimerList = DexiList<DexiEventLoopTimer, &DexiEventLoopTimer::list_links>;
using DexiEventLoopTimerQueue = DexiList<DexiEventLoopTimer, &DexiEventLoopTimer::queue_links>;

struct DexiEventLoopPendingQueueItem {
    DexiEventLoopPendingCallback callback;
    void* context;
    DexiListLinks<DexiEventLoopPendingQueueItem> links;
};

using DexiEventLoopPendingQueue =
    DexiList<DexiEventLoopPendingQueueItem, &DexiEventLoopPendingQueueItem::links>;

struct DexiEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    DexiEventLoopTickCallback callback;
    void* callback_context;
};

struct DexiEventLoopCustom {
    uint32_t events;
    DexiEventLoopCustomCallback callback;
    void* context;
};

struct DexiEventLoop {
    KernelTask* thread_id;
    volatile DexiEventLoopState state;
    DexiEventLoopItem* current_item;
    DexiEventLoopTree tree;
    DexiEventLoopWaitingList waiting_list;
    DexiEventLoopTimerList timer_list;
    DexiEventLoopTimerQueue timer_queue;
    // Timers allocated and not yet freed, armed or not: all must be gone before the loop.
    uint32_t timer_count;
    DexiEventLoopPendingQueue pending_queue;
    DexiEventLoopTick tick;
    DexiEventLoopCustom custom;
};

// Raises wake flags on the loop's owner; from any context.
void dexi_event_loop_raise(DexiEventLoop* loop, uint32_t flags);
// A failed check unless the caller is the loop's owner thread.
void dexi_event_loop_check_owner(const DexiEventLoop* loop);

// Subscriptions (event_loop_subscription.cpp).
void dexi_event_loop_process_waiting_item(DexiEventLoop* loop);
// Drops every subscription item when the loop goes away, detaching it from its object.
void dexi_event_loop_discard_items(DexiEventLoop* loop);

// Loop timers (event_loop_timer.cpp).
void dexi_event_loop_process_timer_requests(DexiEventLoop* loop);
// Runs the first timer if it expired; true if it ran.
bool dexi_event_loop_process_expired_timer(DexiEventLoop* loop);
// Ticks until the first armed timer expires, kDexiEventLoopWaitNever without one.
uint32_t dexi_event_loop_get_timer_wait_time(const DexiEventLoop* loop);
