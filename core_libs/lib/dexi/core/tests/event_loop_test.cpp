// Event loop scenarios: a service thread's loop fed by queues, stream buffers, deferred callbacks,
// custom events from interrupt handlers and thread signals, and the misuse that stops the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/event_loop.h"
#include "dexi/core/memmgr.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "interrupt_helper.h"
#include "kernel/exit_status.h"

namespace {

// What the loop's callbacks did, in order.
struct Journal {
    DexiEventLoop* loop = nullptr;
    std::vector<std::string> entries;
    int remaining = 0;  // stop the loop after this many entries

    // The count drops before the comparison, so a start of 4 stops the loop on the fourth entry. A
    // start of -1 moves away from zero and leaves stopping to something else, such as a timer.
    void add(const std::string& entry) {
        entries.push_back(entry);
        if(--remaining == 0) {
            dexi_event_loop_stop(loop);
        }
    }
};

// Context of a queue callback. The loop is given its address, so it must live until the queue is
// unsubscribed. The name goes in front of the message number: "a" and message 0 make the entry
// "a0".
struct NamedQueue {
    const char* name;
    Journal* journal;
};

// Puts the numbers 0 to count - 1, so a test can read the order of delivery from the values. The
// time-out of 0 means the queue must have room for them. A failed assertion returns from this
// helper, not from the test that called it.
void put_messages(DexiMessageQueue* queue, int count) {
    for(int i = 0; i < count; i++) {
        ASSERT_EQ(dexi_message_queue_put(queue, &i, 0), DexiStatusOk);
    }
}

// Takes one message per call, leaving the rest for later passes.
void take_one(DexiMessageQueue* queue, void* context) {
    auto* named = static_cast<NamedQueue*>(context);
    int message = 0;
    // A failed get returns from the callback here, before the journal is touched, so an empty
    // queue adds no entry and does not bring the stop closer.
    ASSERT_EQ(dexi_message_queue_get(queue, &message, 0), DexiStatusOk);
    named->journal->add(std::string(named->name) + std::to_string(message));
}

// Takes nothing: only edge triggering keeps this from being called for ever.
void take_none(DexiMessageQueue* queue, void* context) {
    static_cast<NamedQueue*>(context)->journal->add("edge");
}

// Takes the loop itself as its context, so it serves both as a timer callback and as a deferred
// one.
void stop_loop(void* context) {
    dexi_event_loop_stop(static_cast<DexiEventLoop*>(context));
}

// Stops the loop `ticks` from now, so scenarios that expect silence end.
DexiEventLoopTimer* stop_after(DexiEventLoop* loop, uint32_t ticks) {
    // The caller owns the timer and must free it before the loop: freeing a loop that still has a
    // timer, even a stopped one, halts the system.
    DexiEventLoopTimer* timer =
        dexi_event_loop_timer_alloc(loop, stop_loop, DexiEventLoopTimerTypeOnce, loop);
    dexi_event_loop_timer_start(timer, ticks);
    return timer;
}

TEST(EventLoop, LevelTriggeredQueuesAreServedOneMessagePerPassInTurn) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        // Four entries match the 3 + 1 messages put below, so the loop stops as the last one is
        // taken.
        Journal journal{loop, {}, 4};
        DexiMessageQueue* first = dexi_message_queue_alloc(4, sizeof(int));
        DexiMessageQueue* second = dexi_message_queue_alloc(4, sizeof(int));
        // Messages that arrived before the subscription are served without a new put.
        put_messages(first, 3);
        put_messages(second, 1);
        NamedQueue a{"a", &journal};
        NamedQueue b{"b", &journal};
        dexi_event_loop_subscribe_message_queue(loop, first, DexiEventLoopEventIn, take_one, &a);
        dexi_event_loop_subscribe_message_queue(loop, second, DexiEventLoopEventIn, take_one, &b);

        dexi_event_loop_run(loop);

        // Queue a is still ready after "a0", yet b gets its turn before "a1". Then b is empty, and
        // the rest of a follows without a gap.
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"a0", "b0", "a1", "a2"}));
        // Unsubscribing comes before freeing, because a queue that an event loop still subscribes
        // to must not be freed.
        dexi_event_loop_unsubscribe(loop, first);
        dexi_event_loop_unsubscribe(loop, second);
        dexi_message_queue_free(first);
        dexi_message_queue_free(second);
        dexi_event_loop_free(loop);
    });
}

struct EdgeScenario {
    DexiMessageQueue* queue;
    Journal* journal;
};

// Runs inside the loop as a deferred callback, so both puts are done before the loop can look at
// the queue again.
void put_two(void* context) {
    put_messages(static_cast<EdgeScenario*>(context)->queue, 2);
}

TEST(EventLoop, EdgeTriggeredQueueIsCalledPerWakeNotWhileReady) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        // The journal does not stop this loop; the timer does, after leaving time for unwanted
        // extra calls to show up.
        Journal journal{loop, {}, -1};
        DexiMessageQueue* queue = dexi_message_queue_alloc(4, sizeof(int));
        put_messages(queue, 1);
        NamedQueue named{"q", &journal};
        dexi_event_loop_subscribe_message_queue(
            loop, queue, DexiEventLoopEventIn | DexiEventLoopEventFlagEdge, take_none, &named);
        // Two puts before the loop looks coalesce into one wake.
        EdgeScenario scenario{queue, &journal};
        dexi_event_loop_pend_callback(loop, put_two, &scenario);
        DexiEventLoopTimer* timer = stop_after(loop, 100);

        dexi_event_loop_run(loop);

        EXPECT_EQ(journal.entries, (std::vector<std::string>{"edge"}));
        // One message from before the subscription and two from put_two are all still there, since
        // take_none removes nothing. With level triggering that would have meant another call on
        // pass after pass.
        EXPECT_EQ(dexi_message_queue_get_count(queue), 3u);
        dexi_event_loop_timer_free(timer);
        dexi_event_loop_unsubscribe(loop, queue);
        dexi_message_queue_free(queue);
        dexi_event_loop_free(loop);
    });
}

struct StreamScenario {
    DexiStreamBuffer* buffer;
    std::vector<uint32_t> calls;
};

// Notes the time of the call and leaves the bytes in the buffer, so bytes sent earlier go on
// counting towards the trigger level.
void on_bytes(DexiStreamBuffer* buffer, void* context) {
    static_cast<StreamScenario*>(context)->calls.push_back(dexi_get_tick());
}

void send_three(void* context) {
    EXPECT_EQ(dexi_stream_buffer_send(static_cast<StreamScenario*>(context)->buffer, "abc", 3, 0),
              3u);
}

void send_two(void* context) {
    EXPECT_EQ(dexi_stream_buffer_send(static_cast<StreamScenario*>(context)->buffer, "de", 2, 0),
              2u);
}

TEST(EventLoop, EdgeTriggeredStreamBufferWaitsForTheTriggerLevel) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        // Room for 16 bytes with a trigger level of 4, which neither the send of three nor the
        // send of two reaches by itself.
        StreamScenario scenario{dexi_stream_buffer_alloc(16, 4), {}};
        dexi_event_loop_subscribe_stream_buffer(
            loop, scenario.buffer, DexiEventLoopEventIn | DexiEventLoopEventFlagEdge, on_bytes,
            &scenario);
        DexiEventLoopTimer* three =
            dexi_event_loop_timer_alloc(loop, send_three, DexiEventLoopTimerTypeOnce, &scenario);
        DexiEventLoopTimer* two =
            dexi_event_loop_timer_alloc(loop, send_two, DexiEventLoopTimerTypeOnce, &scenario);
        dexi_event_loop_timer_start(three, 10);
        dexi_event_loop_timer_start(two, 20);
        DexiEventLoopTimer* stop = stop_after(loop, 50);
        // Read straight after the timers are started, because the expected time below counts from
        // here. The test relies on no tick passing in between.
        const uint32_t start = dexi_get_tick();

        dexi_event_loop_run(loop);

        // At tick 10 the buffer holds 3 bytes, below the level of 4, and nothing is called. At
        // tick 20 it holds 3 + 2 = 5, which gives the single call at start + 20.
        EXPECT_EQ(scenario.calls, (std::vector<uint32_t>{start + 20}));
        // The timers have fired by now but still belong to the loop, so they have to be freed
        // before it.
        for(DexiEventLoopTimer* timer : {three, two, stop}) {
            dexi_event_loop_timer_free(timer);
        }
        dexi_event_loop_unsubscribe(loop, scenario.buffer);
        dexi_stream_buffer_free(scenario.buffer);
        dexi_event_loop_free(loop);
    });
}

struct EndlessQueue {
    DexiEventLoop* loop;
    int calls;
};

// Never takes the message, so the queue stays ready for ever; a guard ends a loop gone astray.
void leave_message(DexiMessageQueue* queue, void* context) {
    auto* scenario = static_cast<EndlessQueue*>(context);
    // Tests for exactly 3, so the stop is deferred once although the calls go on.
    if(++scenario->calls == 3) {
        dexi_event_loop_pend_callback(scenario->loop, stop_loop, scenario->loop);
    }
    // If the ready queue starved deferred work, the stop above would not get its turn. The loop
    // then ends here with 100 calls, and the test fails instead of hanging.
    if(scenario->calls == 100) {
        dexi_event_loop_stop(scenario->loop);
    }
}

TEST(EventLoop, QueueThatNeverEmptiesLeavesOtherWorkItsTurn) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        EndlessQueue scenario{loop, 0};
        DexiMessageQueue* queue = dexi_message_queue_alloc(1, sizeof(int));
        put_messages(queue, 1);
        dexi_event_loop_subscribe_message_queue(loop, queue, DexiEventLoopEventIn, leave_message,
                                                &scenario);

        dexi_event_loop_run(loop);

        // One item per pass: the deferred stop runs in the pass after the third call.
        EXPECT_EQ(scenario.calls, 4);
        dexi_event_loop_unsubscribe(loop, queue);
        dexi_message_queue_free(queue);
        dexi_event_loop_free(loop);
    });
}

// The starting values are the opposite of what the test expects, so a callback that does not run,
// or does not get far enough, cannot pass for a good result.
struct SelfUnsubscribe {
    DexiEventLoop* loop;
    int calls = 0;
    bool subscribed_after = true;
    int message_after = -1;
};

void unsubscribe_self(DexiMessageQueue* queue, void* context) {
    auto* scenario = static_cast<SelfUnsubscribe*>(context);
    scenario->calls++;
    // Must come before the queue is freed below, since freeing a subscribed queue fails a check.
    dexi_event_loop_unsubscribe(scenario->loop, queue);
    // The callback goes on after its item is gone, and may even free the queue.
    scenario->subscribed_after = dexi_event_loop_is_subscribed(scenario->loop, queue);
    // The queue itself still works without its subscription: of the messages 0 and 1 put by the
    // test, the first comes out here and the second is still inside when the queue is freed.
    EXPECT_EQ(dexi_message_queue_get(queue, &scenario->message_after, 0), DexiStatusOk);
    dexi_message_queue_free(queue);
    dexi_event_loop_stop(scenario->loop);
}

TEST(EventLoop, CallbackUnsubscribingItsOwnObjectRunsToItsEnd) {
    firmware_test_run([] {
        // Measured before the loop exists, so the comparison at the end covers the loop, the queue
        // and the subscription's item together.
        const size_t heap_before = memmgr_get_free_heap();
        DexiEventLoop* loop = dexi_event_loop_alloc();
        SelfUnsubscribe scenario{loop};
        DexiMessageQueue* queue = dexi_message_queue_alloc(4, sizeof(int));
        put_messages(queue, 2);
        dexi_event_loop_subscribe_message_queue(loop, queue, DexiEventLoopEventIn,
                                                unsubscribe_self, &scenario);

        dexi_event_loop_run(loop);

        // Two messages were waiting, so a subscription that survived the callback could have
        // brought a second call.
        EXPECT_EQ(scenario.calls, 1);
        EXPECT_FALSE(scenario.subscribed_after);
        EXPECT_EQ(scenario.message_after, 0);
        dexi_event_loop_free(loop);
        EXPECT_EQ(memmgr_get_free_heap(), heap_before) << "the item was not freed";
    });
}

// As in SelfUnsubscribe, subscribed_during starts at the wrong answer and has to be corrected by
// the callback.
struct OnceScenario {
    DexiEventLoop* loop;
    int calls = 0;
    bool subscribed_during = true;
};

// Does not acquire the semaphore, which therefore stays ready. A subscription without the one-shot
// flag would be served again and again, so a count of 1 shows that the flag ended it.
void once(DexiSemaphore* semaphore, void* context) {
    auto* scenario = static_cast<OnceScenario*>(context);
    scenario->calls++;
    scenario->subscribed_during = dexi_event_loop_is_subscribed(scenario->loop, semaphore);
}

TEST(EventLoop, OneShotSubscriptionEndsBeforeItsCall) {
    firmware_test_run([] {
        const size_t heap_before = memmgr_get_free_heap();
        DexiEventLoop* loop = dexi_event_loop_alloc();
        OnceScenario scenario{loop};
        DexiSemaphore* semaphore = dexi_semaphore_alloc(3, 3);
        dexi_event_loop_subscribe_semaphore(
            loop, semaphore, DexiEventLoopEventIn | DexiEventLoopEventFlagOnce, once, &scenario);
        // The callback does not stop the loop, so the timer has to. The 10 ticks also give a wrong
        // second call time to happen.
        DexiEventLoopTimer* stop = stop_after(loop, 10);

        dexi_event_loop_run(loop);

        EXPECT_EQ(scenario.calls, 1);
        EXPECT_FALSE(scenario.subscribed_during);
        EXPECT_FALSE(dexi_event_loop_is_subscribed(loop, semaphore));
        dexi_event_loop_timer_free(stop);
        // No unsubscribe is needed before this, and none is allowed: the one-shot subscription has
        // already ended, and unsubscribing an object that is not subscribed halts the system.
        dexi_semaphore_free(semaphore);
        dexi_event_loop_free(loop);
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    });
}

struct PendingScenario {
    DexiEventLoop* loop;
    std::vector<std::string> order;
};

void pended_c(void* context) {
    auto* scenario = static_cast<PendingScenario*>(context);
    scenario->order.push_back("c");
    dexi_event_loop_stop(scenario->loop);
}

// Defers pended_c while pended_b is still waiting. The new callback has to queue up behind b, not
// run at once or jump ahead.
void pended_a(void* context) {
    auto* scenario = static_cast<PendingScenario*>(context);
    scenario->order.push_back("a");
    dexi_event_loop_pend_callback(scenario->loop, pended_c, scenario);
}

void pended_b(void* context) {
    static_cast<PendingScenario*>(context)->order.push_back("b");
}

TEST(EventLoop, DeferredCallbacksRunInOrderIncludingThoseDeferredMeanwhile) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        PendingScenario scenario{loop, {}};
        dexi_event_loop_pend_callback(loop, pended_a, &scenario);
        dexi_event_loop_pend_callback(loop, pended_b, &scenario);

        dexi_event_loop_run(loop);

        // Since c stops the loop, b would be absent from the list if c had overtaken it.
        EXPECT_EQ(scenario.order, (std::vector<std::string>{"a", "b", "c"}));
        dexi_event_loop_free(loop);
    });
}

struct CustomScenario {
    DexiEventLoop* loop;
    std::vector<uint32_t> deliveries;
};

// Stops at the first delivery. Had the two interrupts been reported separately, the list would
// hold a single partial value instead of the combined one.
void on_custom(uint32_t events, void* context) {
    auto* scenario = static_cast<CustomScenario*>(context);
    scenario->deliveries.push_back(events);
    dexi_event_loop_stop(scenario->loop);
}

TEST(EventLoop, CustomEventsFromInterruptsAccumulateUntilDelivered) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        CustomScenario scenario{loop, {}};
        // Both events are set before a callback is registered and before the loop runs, so the
        // loop has to keep them. They are merged bit by bit: 0x1 | 0x4 = 0x5.
        run_in_interrupt([&] { dexi_event_loop_set_custom_event(loop, 0x1); });
        run_in_interrupt([&] { dexi_event_loop_set_custom_event(loop, 0x4); });
        dexi_event_loop_set_custom_event_callback(loop, on_custom, &scenario);

        dexi_event_loop_run(loop);

        EXPECT_EQ(scenario.deliveries, (std::vector<uint32_t>{0x5}));
        dexi_event_loop_free(loop);
    });
}

TEST(EventLoop, StopsFromAnInterruptAndRunsAgain) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        Journal journal{loop, {}, -1};
        DexiMessageQueue* queue = dexi_message_queue_alloc(4, sizeof(int));
        NamedQueue named{"q", &journal};
        dexi_event_loop_subscribe_message_queue(loop, queue, DexiEventLoopEventIn, take_one,
                                                &named);
        // The put and the stop happen in one interrupt while the loop is not running, so the next
        // run finds both waiting at its start.
        run_in_interrupt([&] {
            const int message = 7;
            EXPECT_EQ(dexi_message_queue_put(queue, &message, 0), DexiStatusOk);
            dexi_event_loop_stop(loop);
        });

        // Stop wins over the event of the same wake; the message waits for the next run.
        dexi_event_loop_run(loop);
        EXPECT_TRUE(journal.entries.empty());

        // The second run has to end by itself: one entry, "q7", brings the count to zero and stops
        // the loop.
        journal.remaining = 1;
        dexi_event_loop_run(loop);
        EXPECT_EQ(journal.entries, (std::vector<std::string>{"q7"}));

        dexi_event_loop_unsubscribe(loop, queue);
        dexi_message_queue_free(queue);
        dexi_event_loop_free(loop);
    });
}

// Both answers start as the opposite of what is expected, so the test fails if the signals are not
// sent.
struct SignalScenario {
    DexiEventLoop* loop;
    bool about_to_exit_answer = true;
    bool exit_answer = false;
};

void send_signals(void* context) {
    auto* scenario = static_cast<SignalScenario*>(context);
    // The callback runs in the thread that runs the loop, so the thread signals itself from inside
    // its own loop.
    DexiThread* thread = dexi_thread_get_current();
    scenario->about_to_exit_answer = dexi_thread_signal(thread, DexiSignalAboutToExit, nullptr);
    // Nothing else in this test stops the loop. That the run returns at all shows that the exit
    // signal did it.
    scenario->exit_answer = dexi_thread_signal(thread, DexiSignalExit, nullptr);
}

TEST(EventLoop, ExitSignalOfItsThreadStopsTheLoop) {
    firmware_test_run([] {
        DexiEventLoop* loop = dexi_event_loop_alloc();
        SignalScenario scenario{loop};
        dexi_event_loop_pend_callback(loop, send_signals, &scenario);

        dexi_event_loop_run(loop);

        EXPECT_FALSE(scenario.about_to_exit_answer);
        EXPECT_TRUE(scenario.exit_answer);
        dexi_event_loop_free(loop);
        // The thread outlives the loop, so freeing the loop must leave no signal callback behind
        // that could be called for a loop that is gone.
        EXPECT_EQ(dexi_thread_get_signal_callback(dexi_thread_get_current()), nullptr);
    });
}

// ---- Every kind of object wakes the loop when it becomes ready ---------------------------------

// One object of each kind, made unready before the subscription; the callback undoes what the
// interrupt did, so a level-triggered item is served exactly once.
struct WakeBench {
    DexiEventLoop* loop;
    DexiMessageQueue* queue;
    DexiSemaphore* semaphore;
    DexiEventFlag* flag;
    DexiStreamBuffer* buffer;
    int calls;
};

// The common end of the callbacks below. It stops the loop after one served event, and the count
// runs on over both runs of a test.
void woke(WakeBench* bench) {
    bench->calls++;
    dexi_event_loop_stop(bench->loop);
}

const uint32_t kMessage = 5;
// The 24 flags from bit 0 to bit 23. The flag set by the EventFlagIn case, 0x800000, is the
// highest of them.
const uint32_t kAllFlags = 0xFFFFFF;

void queue_took(DexiMessageQueue* queue, void* context) {
    uint32_t message = 0;
    EXPECT_EQ(dexi_message_queue_get(queue, &message, 0), DexiStatusOk);
    woke(static_cast<WakeBench*>(context));
}

void queue_gave(DexiMessageQueue* queue, void* context) {
    EXPECT_EQ(dexi_message_queue_put(queue, &kMessage, 0), DexiStatusOk);
    woke(static_cast<WakeBench*>(context));
}

void semaphore_took(DexiSemaphore* semaphore, void* context) {
    EXPECT_EQ(dexi_semaphore_acquire(semaphore, 0), DexiStatusOk);
    woke(static_cast<WakeBench*>(context));
}

void semaphore_gave(DexiSemaphore* semaphore, void* context) {
    EXPECT_EQ(dexi_semaphore_release(semaphore), DexiStatusOk);
    woke(static_cast<WakeBench*>(context));
}

void flag_cleared(DexiEventFlag* flag, void* context) {
    dexi_event_flag_clear(flag, kAllFlags);
    woke(static_cast<WakeBench*>(context));
}

void flag_set(DexiEventFlag* flag, void* context) {
    dexi_event_flag_set(flag, kAllFlags);
    woke(static_cast<WakeBench*>(context));
}

// The array is larger than the 4 bytes the bench's buffer can hold, so one receive empties it and
// the item is no longer ready.
void buffer_read(DexiStreamBuffer* buffer, void* context) {
    char bytes[8];
    EXPECT_GT(dexi_stream_buffer_receive(buffer, bytes, sizeof(bytes), 0), 0u);
    woke(static_cast<WakeBench*>(context));
}

// Puts back one byte for the one the interrupt took, so the buffer is full again at 4 bytes.
void buffer_wrote(DexiStreamBuffer* buffer, void* context) {
    EXPECT_EQ(dexi_stream_buffer_send(buffer, "x", 1, 0), 1u);
    woke(static_cast<WakeBench*>(context));
}

// One row per object and direction. These are plain function pointers, so the lambdas in the table
// cannot capture and get the bench as an argument. The object is returned as void* because
// unsubscribing takes any kind.
struct WakeCase {
    const char* name;
    void (*subscribe)(WakeBench& bench);
    void (*in_interrupt)(WakeBench& bench);
    void* (*object)(WakeBench& bench);
};

// In means there is something to take, Out means there is room to give. A row first brings its
// object into the state where that is not so, then lets the interrupt change it with a single
// operation.
const WakeCase kWakeCases[] = {
    {"MessageQueueIn",
     [](WakeBench& b) {
         dexi_event_loop_subscribe_message_queue(b.loop, b.queue, DexiEventLoopEventIn,
                                                 queue_took, &b);
     },
     [](WakeBench& b) { dexi_message_queue_put(b.queue, &kMessage, 0); },
     [](WakeBench& b) -> void* { return b.queue; }},
    {"MessageQueueOut",
     [](WakeBench& b) {
         // Fills the queue, which has room for one message, so it is not ready for Out until the
         // interrupt takes that message.
         dexi_message_queue_put(b.queue, &kMessage, 0);
         dexi_event_loop_subscribe_message_queue(b.loop, b.queue, DexiEventLoopEventOut,
                                                 queue_gave, &b);
     },
     [](WakeBench& b) {
         uint32_t message;
         dexi_message_queue_get(b.queue, &message, 0);
     },
     [](WakeBench& b) -> void* { return b.queue; }},
    {"SemaphoreIn",
     [](WakeBench& b) {
         // The semaphore starts with its one count available, so it has to be taken before In can
         // count as not ready.
         dexi_semaphore_acquire(b.semaphore, 0);
         dexi_event_loop_subscribe_semaphore(b.loop, b.semaphore, DexiEventLoopEventIn,
                                             semaphore_took, &b);
     },
     [](WakeBench& b) { dexi_semaphore_release(b.semaphore); },
     [](WakeBench& b) -> void* { return b.semaphore; }},
    {"SemaphoreOut",
     [](WakeBench& b) {
         // No preparation is needed: the semaphore starts at its maximum of 1, so there is no room
         // for a release.
         dexi_event_loop_subscribe_semaphore(b.loop, b.semaphore, DexiEventLoopEventOut,
                                             semaphore_gave, &b);
     },
     [](WakeBench& b) { dexi_semaphore_acquire(b.semaphore, 0); },
     [](WakeBench& b) -> void* { return b.semaphore; }},
    {"EventFlagIn",
     [](WakeBench& b) {
         dexi_event_loop_subscribe_event_flag(b.loop, b.flag, DexiEventLoopEventIn, flag_cleared,
                                              &b);
     },
     [](WakeBench& b) { dexi_event_flag_set(b.flag, 0x800000); },
     [](WakeBench& b) -> void* { return b.flag; }},
    {"EventFlagOut",
     [](WakeBench& b) {
         // For Out a single clear flag is enough to be ready, so the whole set is filled first.
         // The interrupt then clears just one.
         dexi_event_flag_set(b.flag, kAllFlags);
         dexi_event_loop_subscribe_event_flag(b.loop, b.flag, DexiEventLoopEventOut, flag_set,
                                              &b);
     },
     [](WakeBench& b) { dexi_event_flag_clear(b.flag, 0x1); },
     [](WakeBench& b) -> void* { return b.flag; }},
    {"StreamBufferIn",
     [](WakeBench& b) {
         dexi_event_loop_subscribe_stream_buffer(b.loop, b.buffer, DexiEventLoopEventIn,
                                                 buffer_read, &b);
     },
     [](WakeBench& b) { dexi_stream_buffer_send(b.buffer, "ab", 2, 0); },
     [](WakeBench& b) -> void* { return b.buffer; }},
    {"StreamBufferOut",
     [](WakeBench& b) {
         // Four bytes fill the buffer completely. Taking one of them in the interrupt makes the
         // room that Out waits for.
         dexi_stream_buffer_send(b.buffer, "abcd", 4, 0);
         dexi_event_loop_subscribe_stream_buffer(b.loop, b.buffer, DexiEventLoopEventOut,
                                                 buffer_wrote, &b);
     },
     [](WakeBench& b) {
         char byte;
         dexi_stream_buffer_receive(b.buffer, &byte, 1, 0);
     },
     [](WakeBench& b) -> void* { return b.buffer; }},
};

class EventLoopWake : public testing::TestWithParam<WakeCase> {};

TEST_P(EventLoopWake, ObjectMadeReadyByAnInterruptWakesItsSubscriber) {
    firmware_test_run([] {
        // The values follow the order of the members of WakeBench. The sizes are as small as they
        // can usefully be, one message, one count and four bytes, so one operation is enough to
        // change whether an object is ready.
        WakeBench bench{dexi_event_loop_alloc(),
                        dexi_message_queue_alloc(1, sizeof(uint32_t)),
                        dexi_semaphore_alloc(1, 1),
                        dexi_event_flag_alloc(),
                        dexi_stream_buffer_alloc(4, 1),
                        0};
        GetParam().subscribe(bench);
        // Ends the first run, in which no callback is expected. It fires once, so in the second
        // run only the subscriber's callback stops the loop, and a lost wake-up would leave that
        // run waiting.
        DexiEventLoopTimer* stop = stop_after(bench.loop, 10);
        dexi_event_loop_run(bench.loop);
        EXPECT_EQ(bench.calls, 0) << "called while the object was not ready";

        // The interrupt comes between the two runs, so the wake-up has to be kept until the loop
        // runs again.
        run_in_interrupt([&] { GetParam().in_interrupt(bench); });
        dexi_event_loop_run(bench.loop);
        EXPECT_EQ(bench.calls, 1);

        dexi_event_loop_timer_free(stop);
        dexi_event_loop_unsubscribe(bench.loop, GetParam().object(bench));
        dexi_message_queue_free(bench.queue);
        dexi_semaphore_free(bench.semaphore);
        dexi_event_flag_free(bench.flag);
        dexi_stream_buffer_free(bench.buffer);
        dexi_event_loop_free(bench.loop);
    });
}

INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopWake, testing::ValuesIn(kWakeCases),
                         [](const testing::TestParamInfo<WakeCase>& case_info) {
                             // The case's name becomes part of the test's name, so it must be
                             // unique within the table and made of letters, digits and
                             // underscores.
                             return std::string(case_info.param.name);
                         });

TEST(EventLoop, FreeingReportsWakeReasonsThatWereNeverProcessed) {
    FirmwareTestOptions options;
    // The report looked for below is a debug line, marked [D], so the log level is set to let it
    // through.
    options.log_level = 5;
    firmware_test_run(
        [] {
            DexiEventLoop* loop = dexi_event_loop_alloc();
            // The loop is freed without having run, so this event is still pending when
            // dexi_event_loop_free looks.
            dexi_event_loop_set_custom_event(loop, 0x1);
            dexi_event_loop_free(loop);
        },
        options);
    const std::string log = firmware_test_log();
    EXPECT_NE(log.find("[D][DexiEventLoop]"), std::string::npos) << log;
    EXPECT_NE(log.find("Some events were not processed: 0x10"), std::string::npos) << log;
}

// ---- Misuse stops the system -------------------------------------------------------------------

struct MisuseCase {
    const char* name;
    // Matched as a regular expression against the error output of the halted process.
    const char* crash_message;
    void (*scenario)();
};

void noop(void* context) {
}

void noop_queue(DexiMessageQueue* queue, void* context) {
}

// Deferred by the test, so it is called from within dexi_event_loop_run, while the loop is still
// in use.
void free_running_loop(void* context) {
    dexi_event_loop_free(static_cast<DexiEventLoop*>(context));
}

int32_t pend_from_other_thread(void* context) {
    dexi_event_loop_pend_callback(static_cast<DexiEventLoop*>(context), noop, nullptr);
    return 0;
}

// The scenarios do not clean up, because the process ends at the misuse and what follows it is not
// reached.
const MisuseCase kMisuseCases[] = {
    {"FreeingLoopWithStoppedTimer", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         DexiEventLoopTimer* timer =
             dexi_event_loop_timer_alloc(loop, noop, DexiEventLoopTimerTypeOnce, nullptr);
         dexi_event_loop_timer_start(timer, 10);
         // Stopping is not freeing: the timer still belongs to the loop, which is why the next
         // call must fail.
         dexi_event_loop_timer_stop(timer);
         dexi_event_loop_free(loop);
     }},
    {"TimerRequestAfterFree", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         DexiEventLoopTimer* timer =
             dexi_event_loop_timer_alloc(loop, noop, DexiEventLoopTimerTypeOnce, nullptr);
         dexi_event_loop_timer_free(timer);
         dexi_event_loop_timer_start(timer, 10);
     }},
    {"SubscribingAnObjectTwice", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         DexiMessageQueue* queue = dexi_message_queue_alloc(1, 1);
         dexi_event_loop_subscribe_message_queue(loop, queue, DexiEventLoopEventIn, noop_queue,
                                                 nullptr);
         // The other direction makes no difference. An object takes one subscription at a time, so
         // In and Out cannot be subscribed separately.
         dexi_event_loop_subscribe_message_queue(loop, queue, DexiEventLoopEventOut, noop_queue,
                                                 nullptr);
     }},
    {"SubscribingWithoutDirection", "Fatal Error",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         DexiMessageQueue* queue = dexi_message_queue_alloc(1, 1);
         // The edge flag says how to trigger but not for what. This ends in the text of a crash
         // without a message, not in that of a failed check.
         dexi_event_loop_subscribe_message_queue(loop, queue, DexiEventLoopEventFlagEdge,
                                                 noop_queue, nullptr);
     }},
    {"FreeingSubscribedQueue", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         DexiMessageQueue* queue = dexi_message_queue_alloc(1, 1);
         dexi_event_loop_subscribe_message_queue(loop, queue, DexiEventLoopEventIn, noop_queue,
                                                 nullptr);
         dexi_message_queue_free(queue);
     }},
    {"UnsubscribingUnknownObject", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         DexiMessageQueue* queue = dexi_message_queue_alloc(1, 1);
         // The queue exists but was not subscribed. Code that cannot be sure has to ask
         // dexi_event_loop_is_subscribed first.
         dexi_event_loop_unsubscribe(loop, queue);
     }},
    {"FreeingRunningLoop", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         dexi_event_loop_pend_callback(loop, free_running_loop, loop);
         dexi_event_loop_run(loop);
     }},
    {"TickWithoutInterval", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         dexi_event_loop_tick_set(loop, 0, noop, nullptr);
     }},
    {"DeferringFromAnotherThread", "dexi_check failed",
     [] {
         DexiEventLoop* loop = dexi_event_loop_alloc();
         DexiThread* other = dexi_thread_alloc_ex("Other", 2048, pend_from_other_thread, loop);
         dexi_thread_start(other);
         // Waits so that the other thread gets to run. The halt comes from its call, before the
         // join can return.
         dexi_thread_join(other);
     }},
};

class EventLoopMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(EventLoopMisuse, StopsTheSystem) {
    // In this style the child process starts the test program afresh and runs just this test,
    // instead of carrying on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The scenario runs in a child process, so the halt ends that child and the remaining cases
    // still run. Both the exit status and the message have to match.
    EXPECT_EXIT(firmware_test_run(GetParam().scenario), testing::ExitedWithCode(kExitStatusHalt),
                GetParam().crash_message);
}

INSTANTIATE_TEST_SUITE_P(EventLoop, EventLoopMisuse, testing::ValuesIn(kMisuseCases),
                         [](const testing::TestParamInfo<MisuseCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

}  // namespace
