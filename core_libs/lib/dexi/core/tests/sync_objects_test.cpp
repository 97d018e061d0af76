// Synchronisation objects used from threads and interrupt handlers: what put, get, acquire, wait
// and their kin report when they cannot do their work, and the limits each object keeps.
#include <gtest/gtest.h>

#include <functional>

#include "dexi/core/api_lock.h"
#include "dexi/core/event_flag.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/stream_buffer.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "interrupt_helper.h"
#include "kernel/exit_status.h"

namespace {

// Drives each synchronisation object from a thread and from the test interrupt and compares the
// results. Three tables feed parameterised tests: operations that cannot be served, interrupts
// that ask to wait on an object that is ready, and objects freed by an interrupt. In the first
// two, closures handed to run_in_interrupt write their results into locals that the thread reads
// after the call. The remaining tests take one object at a time through its limits, with helper
// threads where another party has to wait, answer or compete.
enum class Context { Thread, Interrupt };

// One blocked operation: the object cannot serve it, and the result depends on where it is called
// and with which time-out.
struct BlockedCase {
    const char* name;
    Context context;
    // Ticks to wait; 0 asks for an immediate answer.
    uint32_t timeout;
    DexiStatus expected;
    uint32_t expected_wait;  // ticks the caller was held
};

// Without waiting, both contexts report a lack of resources. With 25 ticks, a thread is held for
// all 25 and then times out, while an interrupt is refused at once for its parameter.
const BlockedCase kBlockedCases[] = {
    {"ThreadWithoutWaiting", Context::Thread, 0, DexiStatusErrorResource, 0},
    {"ThreadWaiting", Context::Thread, 25, DexiStatusErrorTimeout, 25},
    {"InterruptWithoutWaiting", Context::Interrupt, 0, DexiStatusErrorResource, 0},
    {"InterruptAskingToWait", Context::Interrupt, 25, DexiStatusErrorParameter, 0},
};

// Runs `operation` in the case's context and returns its status and the ticks it took.
std::pair<DexiStatus, uint32_t> run_blocked(const BlockedCase& blocked,
                                            const std::function<DexiStatus(uint32_t)>& operation) {
    // A value that no row expects, so an operation that did not run cannot pass for a correct
    // result.
    DexiStatus status = DexiStatusError;
    uint32_t waited = 0;
    // Takes the tick readings right around the call, in the context where it runs, so the cost of
    // entering the interrupt is not counted.
    auto timed = [&] {
        const uint32_t before = dexi_get_tick();
        status = operation(blocked.timeout);
        waited = dexi_get_tick() - before;
    };
    if(blocked.context == Context::Interrupt) {
        run_in_interrupt(timed);
    } else {
        timed();
    }
    return {status, waited};
}

class BlockedOperation : public testing::TestWithParam<BlockedCase> {};

// One message fills the queue of capacity 1. The count of 1 afterwards shows that the refused
// message was not stored.
TEST_P(BlockedOperation, PutIntoFullQueue) {
    firmware_test_run([] {
        DexiMessageQueue* queue = dexi_message_queue_alloc(1, sizeof(uint32_t));
        const uint32_t message = 1;
        ASSERT_EQ(dexi_message_queue_put(queue, &message, 0), DexiStatusOk);
        auto [status, waited] = run_blocked(GetParam(), [&](uint32_t timeout) {
            return dexi_message_queue_put(queue, &message, timeout);
        });
        EXPECT_EQ(status, GetParam().expected);
        EXPECT_EQ(waited, GetParam().expected_wait);
        EXPECT_EQ(dexi_message_queue_get_count(queue), 1u);
        dexi_message_queue_free(queue);
    });
}

TEST_P(BlockedOperation, GetFromEmptyQueue) {
    firmware_test_run([] {
        DexiMessageQueue* queue = dexi_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t message = 0;
        auto [status, waited] = run_blocked(GetParam(), [&](uint32_t timeout) {
            return dexi_message_queue_get(queue, &message, timeout);
        });
        EXPECT_EQ(status, GetParam().expected);
        EXPECT_EQ(waited, GetParam().expected_wait);
        dexi_message_queue_free(queue);
    });
}

// The semaphore could hold two units but starts with none, so the acquire finds nothing to take.
TEST_P(BlockedOperation, AcquireEmptySemaphore) {
    firmware_test_run([] {
        DexiSemaphore* semaphore = dexi_semaphore_alloc(2, 0);
        auto [status, waited] = run_blocked(GetParam(), [&](uint32_t timeout) {
            return dexi_semaphore_acquire(semaphore, timeout);
        });
        EXPECT_EQ(status, GetParam().expected);
        EXPECT_EQ(waited, GetParam().expected_wait);
        dexi_semaphore_free(semaphore);
    });
}

// The row's name becomes part of the test name, so it must be unique and made of characters that
// googletest accepts there.
INSTANTIATE_TEST_SUITE_P(SyncObjects, BlockedOperation, testing::ValuesIn(kBlockedCases),
                         [](const testing::TestParamInfo<BlockedCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// An interrupt that asks to wait is turned away before the object is touched, even when the object
// could serve it at once: what the call returns and what is left in the object afterwards.
struct AskedToWaitCase {
    const char* name;
    void* (*make_ready)();  // in a thread
    // The wide signed result carries either a status or a number of bytes, so that one table can
    // serve all the objects.
    int64_t (*call)(void* object, uint32_t timeout);
    uint32_t (*count)(void* object);  // messages, units or bytes held
    void (*release)(void* object);
    // What the call returns when turned away: an error status, or 0 bytes for a stream buffer.
    int64_t refused;
};

// One message in a queue for two leaves both a put and a get possible, so a refusal cannot come
// from the queue being full or empty.
void* queue_holding_one() {
    DexiMessageQueue* queue = dexi_message_queue_alloc(2, sizeof(uint32_t));
    const uint32_t message = 7;
    dexi_check(dexi_message_queue_put(queue, &message, 0) == DexiStatusOk);
    return queue;
}

uint32_t queue_count(void* queue) {
    return dexi_message_queue_get_count(static_cast<DexiMessageQueue*>(queue));
}

void queue_free(void* queue) {
    dexi_message_queue_free(static_cast<DexiMessageQueue*>(queue));
}

// Three of eight bytes are used, which leaves enough data to receive two and enough room to send
// two.
void* stream_buffer_holding_three() {
    DexiStreamBuffer* buffer = dexi_stream_buffer_alloc(8, 1);
    dexi_check(dexi_stream_buffer_send(buffer, "abc", 3, 0) == 3);
    return buffer;
}

uint32_t stream_buffer_count(void* buffer) {
    return static_cast<uint32_t>(
        dexi_stream_buffer_bytes_available(static_cast<DexiStreamBuffer*>(buffer)));
}

void stream_buffer_free(void* buffer) {
    dexi_stream_buffer_free(static_cast<DexiStreamBuffer*>(buffer));
}

// The entries are lambdas without captures, which convert to the plain function pointers of the
// row. The object reaches them as void*, so each row must cast to the type its make_ready created.
const AskedToWaitCase kAskedToWaitCases[] = {
    {"QueuePut", queue_holding_one,
     [](void* queue, uint32_t timeout) -> int64_t {
         const uint32_t message = 8;
         return dexi_message_queue_put(static_cast<DexiMessageQueue*>(queue), &message, timeout);
     },
     queue_count, queue_free, DexiStatusErrorParameter},
    {"QueueGet", queue_holding_one,
     [](void* queue, uint32_t timeout) -> int64_t {
         uint32_t message = 0;
         return dexi_message_queue_get(static_cast<DexiMessageQueue*>(queue), &message, timeout);
     },
     queue_count, queue_free, DexiStatusErrorParameter},
    {"SemaphoreAcquire", [] { return static_cast<void*>(dexi_semaphore_alloc(2, 1)); },
     [](void* semaphore, uint32_t timeout) -> int64_t {
         return dexi_semaphore_acquire(static_cast<DexiSemaphore*>(semaphore), timeout);
     },
     [](void* semaphore) {
         return dexi_semaphore_get_count(static_cast<DexiSemaphore*>(semaphore));
     },
     [](void* semaphore) { dexi_semaphore_free(static_cast<DexiSemaphore*>(semaphore)); },
     DexiStatusErrorParameter},
    {"StreamBufferSend", stream_buffer_holding_three,
     [](void* buffer, uint32_t timeout) -> int64_t {
         return static_cast<int64_t>(
             dexi_stream_buffer_send(static_cast<DexiStreamBuffer*>(buffer), "de", 2, timeout));
     },
     stream_buffer_count, stream_buffer_free, 0},
    {"StreamBufferReceive", stream_buffer_holding_three,
     [](void* buffer, uint32_t timeout) -> int64_t {
         char received[2];
         return static_cast<int64_t>(dexi_stream_buffer_receive(
             static_cast<DexiStreamBuffer*>(buffer), received, 2, timeout));
     },
     stream_buffer_count, stream_buffer_free, 0},
};

class InterruptAskingToWait : public testing::TestWithParam<AskedToWaitCase> {};

// The same operation is tried twice on one object, with a time-out of 25 and then of 0. The
// time-out is thus the sole difference between the refusal and the success.
TEST_P(InterruptAskingToWait, IsTurnedAwayAndLeavesTheObjectAsItWas) {
    firmware_test_run([] {
        const AskedToWaitCase& asked = GetParam();
        void* object = asked.make_ready();
        const uint32_t count_before = asked.count(object);
        int64_t result = 0;
        run_in_interrupt([&] { result = asked.call(object, 25); });
        EXPECT_EQ(result, asked.refused);
        EXPECT_EQ(asked.count(object), count_before);

        // The same call without waiting is served there.
        run_in_interrupt([&] { result = asked.call(object, 0); });
        EXPECT_NE(result, asked.refused);
        // Counts move from 1 to 2 for the put, 1 to 0 for the get and the acquire, 3 to 5 for the
        // send and 3 to 1 for the receive.
        EXPECT_NE(asked.count(object), count_before);
        asked.release(object);
    });
}

INSTANTIATE_TEST_SUITE_P(SyncObjects, InterruptAskingToWait, testing::ValuesIn(kAskedToWaitCases),
                         [](const testing::TestParamInfo<AskedToWaitCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// Objects are freed by threads only: an interrupt handler that frees one stops the system.
struct FreedInInterruptCase {
    const char* name;
    void (*free_in_interrupt)();
};

// The object is created by the caller in thread context and just the free runs in the handler, so
// the halt can be put down to the free. Object is deduced from both arguments, which keeps each
// free function with its own type.
template <typename Object>
void free_in_interrupt(Object* object, void (*object_free)(Object*)) {
    run_in_interrupt([&] { object_free(object); });
}

const FreedInInterruptCase kFreedInInterruptCases[] = {
    {"MessageQueue",
     [] { free_in_interrupt(dexi_message_queue_alloc(1, 4), dexi_message_queue_free); }},
    {"Semaphore", [] { free_in_interrupt(dexi_semaphore_alloc(1, 0), dexi_semaphore_free); }},
    {"Mutex",
     [] { free_in_interrupt(dexi_mutex_alloc(DexiMutexTypeNormal), dexi_mutex_free); }},
    {"EventFlag", [] { free_in_interrupt(dexi_event_flag_alloc(), dexi_event_flag_free); }},
    {"StreamBuffer",
     [] { free_in_interrupt(dexi_stream_buffer_alloc(4, 1), dexi_stream_buffer_free); }},
};

class FreedInInterrupt : public testing::TestWithParam<FreedInInterruptCase> {};

TEST_P(FreedInInterrupt, StopsTheSystem) {
    // This style starts the test program afresh for the child instead of continuing from a fork.
    // googletest restores the flag after the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern asks for the interrupt's name in the crash line, so a failed check in thread
    // context would not satisfy it.
    EXPECT_EXIT(firmware_test_run(GetParam().free_in_interrupt),
                testing::ExitedWithCode(kExitStatusHalt),
                "\\[CRASH\\]\\[ISR TestIrq\\] dexi_check failed");
}

INSTANTIATE_TEST_SUITE_P(SyncObjects, FreedInInterrupt, testing::ValuesIn(kFreedInInterruptCases),
                         [](const testing::TestParamInfo<FreedInInterruptCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

// Sends two messages of different content and reads one back, then covers null pointers and reset.
// The struct has members of different sizes, so the message size must be its full sizeof, padding
// included.
TEST(MessageQueue, CopiesMessagesInOrderAndReportsItsShape) {
    firmware_test_run([] {
        struct Message {
            uint16_t kind;
            uint32_t value;
        };
        DexiMessageQueue* queue = dexi_message_queue_alloc(3, sizeof(Message));
        EXPECT_EQ(dexi_message_queue_get_capacity(queue), 3u);
        EXPECT_EQ(dexi_message_queue_get_message_size(queue), sizeof(Message));
        for(uint16_t kind = 1; kind <= 2; kind++) {
            // The message goes out of scope with each round, so the queue has to keep its own copy
            // for the later get to find 1 and 100.
            Message message{kind, kind * 100u};
            ASSERT_EQ(dexi_message_queue_put(queue, &message, 0), DexiStatusOk);
        }
        EXPECT_EQ(dexi_message_queue_get_count(queue), 2u);
        EXPECT_EQ(dexi_message_queue_get_space(queue), 1u);
        Message received{};
        ASSERT_EQ(dexi_message_queue_get(queue, &received, 0), DexiStatusOk);
        EXPECT_EQ(received.kind, 1);
        EXPECT_EQ(received.value, 100u);

        // Neither call fails for want of space or data, since one message is queued and two places
        // are free. The null pointer is the reason.
        EXPECT_EQ(dexi_message_queue_put(queue, nullptr, 0), DexiStatusErrorParameter);
        EXPECT_EQ(dexi_message_queue_get(queue, nullptr, 0), DexiStatusErrorParameter);
        // Starts as Ok, so the error expected below must have come from the handler.
        DexiStatus reset_in_interrupt = DexiStatusOk;
        run_in_interrupt([&] { reset_in_interrupt = dexi_message_queue_reset(queue); });
        EXPECT_EQ(reset_in_interrupt, DexiStatusErrorISR);
        // From a thread the reset discards the one message still queued, leaving a count of 0.
        EXPECT_EQ(dexi_message_queue_reset(queue), DexiStatusOk);
        EXPECT_EQ(dexi_message_queue_get_count(queue), 0u);
        dexi_message_queue_free(queue);
    });
}

// Starting at 1 of 2, the release in the interrupt reaches the maximum. The next release is
// refused and leaves the count at 2, and one acquire then makes room for 1 again.
TEST(Semaphore, CountsBetweenZeroAndItsMaximum) {
    firmware_test_run([] {
        DexiSemaphore* semaphore = dexi_semaphore_alloc(2, 1);
        EXPECT_EQ(dexi_semaphore_get_count(semaphore), 1u);
        EXPECT_EQ(dexi_semaphore_get_space(semaphore), 1u);
        DexiStatus released_in_interrupt = DexiStatusError;
        run_in_interrupt([&] { released_in_interrupt = dexi_semaphore_release(semaphore); });
        EXPECT_EQ(released_in_interrupt, DexiStatusOk);
        EXPECT_EQ(dexi_semaphore_release(semaphore), DexiStatusErrorResource);
        EXPECT_EQ(dexi_semaphore_get_count(semaphore), 2u);
        EXPECT_EQ(dexi_semaphore_acquire(semaphore, 0), DexiStatusOk);
        EXPECT_EQ(dexi_semaphore_get_space(semaphore), 1u);
        dexi_semaphore_free(semaphore);
    });
}

TEST(EventFlag, WaitsForAnyOrAllBitsAndClearsUnlessAskedNotTo) {
    firmware_test_run([] {
        DexiEventFlag* flag = dexi_event_flag_alloc();
        // Sets bits 0 and 2; the call returns the flags as they now stand.
        EXPECT_EQ(dexi_event_flag_set(flag, 0x5), 0x5u);

        // Mask 0x3 needs bits 0 and 1, and bit 1 is clear. The unmet wait gives a resource error
        // with time-out 0 and a time-out error after 10 ticks.
        EXPECT_EQ(dexi_event_flag_wait(flag, 0x3, DexiFlagWaitAll, 0), DexiFlagErrorResource);
        EXPECT_EQ(dexi_event_flag_wait(flag, 0x3, DexiFlagWaitAll, 10), DexiFlagErrorTimeout);
        // Bit 0 is enough for the any-wait. The result is the whole flag value 0x5, not just the
        // bits asked for, and NoClear leaves it in place.
        EXPECT_EQ(dexi_event_flag_wait(flag, 0x3, DexiFlagWaitAny | DexiFlagNoClear, 0), 0x5u);
        EXPECT_EQ(dexi_event_flag_get(flag), 0x5u);
        // Returns the value from before clearing, 0x5, and then clears the awaited bit 0, so 0x4
        // remains.
        EXPECT_EQ(dexi_event_flag_wait(flag, 0x1, DexiFlagWaitAny, 0), 0x5u);
        EXPECT_EQ(dexi_event_flag_get(flag), 0x4u);
        // Clear likewise returns the value from before the change.
        EXPECT_EQ(dexi_event_flag_clear(flag, 0x4), 0x4u);
        EXPECT_EQ(dexi_event_flag_get(flag), 0u);

        // Bit 24 is outside the bits that set and wait accept, so both report a parameter error
        // instead of changing or awaiting anything.
        EXPECT_EQ(dexi_event_flag_set(flag, 0x1000000), DexiFlagErrorParameter);
        EXPECT_EQ(dexi_event_flag_wait(flag, 0x1000000, DexiFlagWaitAny, 0),
                  DexiFlagErrorParameter);
        uint32_t wait_in_interrupt = 0;
        run_in_interrupt([&] {
            // Waiting on flags is refused in an interrupt even with time-out 0, unlike the queue
            // and semaphore calls, which are served there when they do not wait.
            wait_in_interrupt = dexi_event_flag_wait(flag, 0x1, DexiFlagWaitAny, 0);
        });
        EXPECT_EQ(wait_in_interrupt, DexiFlagErrorISR);
        dexi_event_flag_free(flag);
    });
}

void raise_test_irq() {
    machine_irq_raise(kTestIrq);
}

TEST(EventFlag, BitSetByAnInterruptWakesTheWaitingThread) {
    firmware_test_run([] {
        DexiEventFlag* flag = dexi_event_flag_alloc();
        // The registration keeps the address of this object, so it must stay alive until the
        // interrupt has fired. The wait below ensures that.
        std::function<void()> handler = [&] { dexi_event_flag_set(flag, 0x80); };
        machine_irq_register(kTestIrq, "TestIrq", run_test_irq_handler, &handler);
        // The delay of 30 * 1000 is to match 30 ticks, which the elapsed time below confirms.
        machine_schedule_in(30 * 1000, raise_test_irq);
        const uint32_t start = dexi_get_tick();

        // The limit of 100 ticks lies well past the interrupt at 30, so a return at 30 comes from
        // the bit and not from the time-out.
        EXPECT_EQ(dexi_event_flag_wait(flag, 0x80, DexiFlagWaitAny, 100), 0x80u);
        EXPECT_EQ(dexi_get_tick() - start, 30u);
        dexi_event_flag_free(flag);
    });
}

// Lives on the caller's stack and is shared with the service thread, so the caller must not leave
// before the service has finished with it.
struct ApiCall {
    DexiApiLock lock;
    int answer;
};

int32_t serve_api_call(void* context) {
    auto* call = static_cast<ApiCall*>(context);
    dexi_delay_tick(15);
    // The answer is written before the unlock, because the unlock lets the caller go on and read
    // it.
    call->answer = 42;
    dexi_api_lock_unlock(call->lock);
    return 0;
}

TEST(ApiLock, CallerWaitsUntilTheServiceHasAnswered) {
    firmware_test_run([] {
        // The lock starts out locked, so the caller blocks even if it reaches the wait before the
        // service has run.
        ApiCall call{dexi_api_lock_alloc_locked(), 0};
        DexiThread* service = dexi_thread_alloc_ex("Service", 2048, serve_api_call, &call);
        dexi_thread_start(service);
        const uint32_t start = dexi_get_tick();

        // Also frees the lock once the wait is over, so call.lock must not be used after this
        // line.
        dexi_api_lock_wait_unlock_and_free(call.lock);

        EXPECT_EQ(call.answer, 42);
        EXPECT_EQ(dexi_get_tick() - start, 15u);
        // The unlock precedes the service's return, so the thread may still be finishing. Joining
        // first makes it ready to be freed.
        dexi_thread_join(service);
        dexi_thread_free(service);
    });
}

TEST(StreamBuffer, KeepsBytesInOrderWithinItsSize) {
    firmware_test_run([] {
        DexiStreamBuffer* buffer = dexi_stream_buffer_alloc(4, 1);
        EXPECT_TRUE(dexi_stream_buffer_is_empty(buffer));
        // A send that does not fit is cut, not refused: four of the six bytes are stored and "ef"
        // is left out.
        EXPECT_EQ(dexi_stream_buffer_send(buffer, "abcdef", 6, 0), 4u);
        EXPECT_TRUE(dexi_stream_buffer_is_full(buffer));
        char received[4] = {};
        size_t read_in_interrupt = 0;
        run_in_interrupt([&] {
            read_in_interrupt = dexi_stream_buffer_receive(buffer, received, 3, 0);
        });
        EXPECT_EQ(read_in_interrupt, 3u);
        EXPECT_EQ(std::string(received, 3), "abc");
        // Taking "abc" leaves one byte, "d", and three free places. The reset then discards that
        // byte.
        EXPECT_EQ(dexi_stream_buffer_bytes_available(buffer), 1u);
        EXPECT_EQ(dexi_stream_buffer_spaces_available(buffer), 3u);
        EXPECT_EQ(dexi_stream_buffer_reset(buffer), DexiStatusOk);
        EXPECT_TRUE(dexi_stream_buffer_is_empty(buffer));
        dexi_stream_buffer_free(buffer);
    });
}

// Carries the mutex to the competing thread and its two results back; they are read after the
// join.
struct Contender {
    DexiMutex* mutex;
    DexiStatus without_waiting;
    DexiStatus waiting;
};

int32_t contend(void* context) {
    auto* contender = static_cast<Contender*>(context);
    contender->without_waiting = dexi_mutex_acquire(contender->mutex, 0);
    // Both attempts are made while the test thread holds the mutex. This one lasts 10 ticks, so
    // the joining thread keeps the mutex throughout.
    contender->waiting = dexi_mutex_acquire(contender->mutex, 10);
    return 0;
}

TEST(Mutex, HeldMutexTurnsOtherThreadsAndInterruptsAway) {
    firmware_test_run([] {
        DexiMutex* mutex = dexi_mutex_alloc(DexiMutexTypeRecursive);
        EXPECT_EQ(dexi_mutex_get_owner(mutex), nullptr);
        ASSERT_EQ(dexi_mutex_acquire(mutex, 0), DexiStatusOk);
        // The owner may take a recursive mutex again without blocking, but each acquire then needs
        // its own release.
        ASSERT_EQ(dexi_mutex_acquire(mutex, 0), DexiStatusOk);
        EXPECT_EQ(dexi_mutex_get_owner(mutex), dexi_thread_get_current_id());

        // Both results start as Ok, so the errors expected later must have been written by the
        // thread.
        Contender contender{mutex, DexiStatusOk, DexiStatusOk};
        DexiThread* other = dexi_thread_alloc_ex("Other", 2048, contend, &contender);
        dexi_thread_start(other);
        dexi_thread_join(other);
        dexi_thread_free(other);
        EXPECT_EQ(contender.without_waiting, DexiStatusErrorResource);
        EXPECT_EQ(contender.waiting, DexiStatusErrorTimeout);

        DexiStatus acquired_in_interrupt = DexiStatusOk;
        DexiStatus released_in_interrupt = DexiStatusOk;
        // Interrupts may neither take nor release the mutex. The refused release leaves the
        // nesting as it was, which the two successful releases below rely on.
        run_in_interrupt([&] {
            acquired_in_interrupt = dexi_mutex_acquire(mutex, 0);
            released_in_interrupt = dexi_mutex_release(mutex);
        });
        EXPECT_EQ(acquired_in_interrupt, DexiStatusErrorISR);
        EXPECT_EQ(released_in_interrupt, DexiStatusErrorISR);

        // The first release undoes the second acquire and the next one gives the mutex up,
        // clearing the owner. A third has nothing to release and reports an error without stopping
        // the system.
        EXPECT_EQ(dexi_mutex_release(mutex), DexiStatusOk);
        EXPECT_EQ(dexi_mutex_release(mutex), DexiStatusOk);
        EXPECT_EQ(dexi_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(dexi_mutex_release(mutex), DexiStatusErrorResource);
        dexi_mutex_free(mutex);
    });
}

TEST(Mutex, UnknownTypeStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The cast produces a type value that the allocator does not accept. It halts with "Fatal
    // Error" instead of the dexi_check message matched in the other death tests.
    EXPECT_EXIT(firmware_test_run([] { dexi_mutex_alloc(static_cast<DexiMutexType>(2)); }),
                testing::ExitedWithCode(kExitStatusHalt), "Fatal Error");
}

}  // namespace
