// Event loop: the one loop every service and application thread runs.
//
// The loop sleeps on its owner thread's notification word and wakes when a subscribed object
// became ready, a loop timer request was made, a callback was deferred, a custom event was raised
// or it was told to stop. Between wakes it runs expired loop timers and the optional tick. All
// callbacks run in the owner thread, one at a time. Only the owner may run, configure or free the
// loop; other threads and interrupt handlers reach it through the objects, custom events and stop.
#pragma once

#include <cstdint>

#include "dexi/core/event_flag.h"
#include "dexi/core/event_loop_link.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/signal.h"
#include "dexi/core/stream_buffer.h"

typedef struct DexiEventLoop DexiEventLoop;

typedef void (*DexiEventLoopMessageQueueCallback)(DexiMessageQueue* queue, void* context);
typedef void (*DexiEventLoopSemaphoreCallback)(DexiSemaphore* semaphore, void* context);
typedef void (*DexiEventLoopEventFlagCallback)(DexiEventFlag* flag, void* context);
typedef void (*DexiEventLoopStreamBufferCallback)(DexiStreamBuffer* buffer, void* context);
typedef void (*DexiEventLoopPendingCallback)(void* context);
typedef void (*DexiEventLoopTickCallback)(void* context);
typedef void (*DexiEventLoopCustomCallback)(uint32_t events, void* context);

#ifdef __cplusplus
extern "C" {
#endif

// The loop belongs to the calling thread. Installs a signal callback on the thread (if it has
// none) that stops the loop on DexiSignalExit.
DexiEventLoop* dexi_event_loop_alloc(void);
// Every object must have been unsubscribed and every loop timer freed before.
void dexi_event_loop_free(DexiEventLoop* loop);

// Runs until stopped; may be run again afterwards.
void dexi_event_loop_run(DexiEventLoop* loop);
// Any thread or interrupt handler.
void dexi_event_loop_stop(DexiEventLoop* loop);

// `event` is In or Out, optionally with DexiEventLoopEventFlagEdge and DexiEventLoopEventFlagOnce.
// A level-triggered callback is called as long as the object stays ready, one call per pass.
void dexi_event_loop_subscribe_message_queue(DexiEventLoop* loop, DexiMessageQueue* queue,
                                             DexiEventLoopEvent event,
                                             DexiEventLoopMessageQueueCallback callback,
                                             void* context);
void dexi_event_loop_subscribe_semaphore(DexiEventLoop* loop, DexiSemaphore* semaphore,
                                         DexiEventLoopEvent event,
                                         DexiEventLoopSemaphoreCallback callback, void* context);
void dexi_event_loop_subscribe_event_flag(DexiEventLoop* loop, DexiEventFlag* flag,
                                          DexiEventLoopEvent event,
                                          DexiEventLoopEventFlagCallback callback, void* context);
void dexi_event_loop_subscribe_stream_buffer(DexiEventLoop* loop, DexiStreamBuffer* buffer,
                                             DexiEventLoopEvent event,
                                             DexiEventLoopStreamBufferCallback callback,
                                             void* context);
// Also allowed from the object's own callback: the callback runs to its end.
void dexi_event_loop_unsubscribe(DexiEventLoop* loop, void* object);
bool dexi_event_loop_is_subscribed(DexiEventLoop* loop, void* object);

// Runs callback(context) on the next pass, after the current callback has returned.
void dexi_event_loop_pend_callback(DexiEventLoop* loop, DexiEventLoopPendingCallback callback,
                                   void* context);

void dexi_event_loop_set_custom_event_callback(DexiEventLoop* loop,
                                               DexiEventLoopCustomCallback callback,
                                               void* context);
// Any thread or interrupt handler: ORs `events` into the loop's accumulated custom events, which
// reach the custom callback in one call.
void dexi_event_loop_set_custom_event(DexiEventLoop* loop, uint32_t events);

// Calls callback(context) every `interval` ticks on passes where no loop timer expired; a late
// tick catches up one interval per pass. A null callback switches the tick off.
void dexi_event_loop_tick_set(DexiEventLoop* loop, uint32_t interval,
                              DexiEventLoopTickCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#include "dexi/core/event_loop_timer.h"
