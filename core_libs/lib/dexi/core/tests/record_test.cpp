// The record registry and publish-subscribe channels as services use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"

namespace {

// Checks blocking record lookup, handle counting and publish order through the public calls. Tests
// that need a second thread pass an Opener to open_record, which leaves the pointer it obtained in
// result for the test to read after joining. The publish test works the same way with Delivery and
// deliver, collecting texts in a vector that outlives the firmware run. Misuse cases run as death
// tests, since a failed dexi_check ends the process.
struct Opener {
    const char* name;
    void* result = nullptr;
    DexiThread* thread = nullptr;
};

int32_t open_record(void* context) {
    auto* opener = static_cast<Opener*>(context);
    opener->result = dexi_record_open(opener->name);
    return 0;
}

// Three threads ask for the name before it exists, and one create must release them all. A create
// that woke a single waiter would leave a later join hanging.
TEST(Records, OpenersWaitForTheCreateAndAllGetTheSamePointer) {
    firmware_test_run([] {
        int service = 0;
        Opener openers[3] = {{"svc"}, {"svc"}, {"svc"}};
        for (Opener& opener : openers) {
            opener.thread = dexi_thread_alloc_ex("Opener", 2048, open_record, &opener);
            dexi_thread_start(opener.thread);
        }
        dexi_delay_ms(10);
        // A thread blocked in the open still reports Running, because its callback has not
        // returned.
        for (Opener& opener : openers) EXPECT_EQ(dexi_thread_get_state(opener.thread), DexiThreadStateRunning);
        EXPECT_FALSE(dexi_record_exists("svc"));  // only waiters have touched the name

        dexi_record_create("svc", &service);
        EXPECT_TRUE(dexi_record_exists("svc"));
        for (Opener& opener : openers) {
            dexi_thread_join(opener.thread);
            EXPECT_EQ(opener.result, &service);
            dexi_thread_free(opener.thread);
        }
        // Three handles are open: destroy refuses until all are closed.
        EXPECT_FALSE(dexi_record_destroy("svc"));
        // One close answers each of the three opens. The create holds no handle of its own, so the
        // destroy then succeeds.
        for (int i = 0; i < 3; ++i) dexi_record_close("svc");
        EXPECT_TRUE(dexi_record_destroy("svc"));
        EXPECT_FALSE(dexi_record_exists("svc"));
    });
}

TEST(Records, DestroyedNameBlocksAgainUntilCreatedAnew) {
    firmware_test_run([] {
        int first = 1, second = 2;
        dexi_record_create("cycle", &first);
        // The name exists here, so the open returns at once on the test's own thread. Its handle
        // must be closed before the destroy can succeed.
        EXPECT_EQ(dexi_record_open("cycle"), &first);
        dexi_record_close("cycle");
        ASSERT_TRUE(dexi_record_destroy("cycle"));

        Opener opener{"cycle"};
        opener.thread = dexi_thread_alloc_ex("Opener", 2048, open_record, &opener);
        dexi_thread_start(opener.thread);
        dexi_delay_ms(100);
        // The result still has its initial null because the open has not returned. A stale
        // registry entry would have delivered the address of first instead.
        EXPECT_EQ(opener.result, nullptr);
        dexi_record_create("cycle", &second);
        dexi_thread_join(opener.thread);
        EXPECT_EQ(opener.result, &second);
        dexi_thread_free(opener.thread);
    });
}

// Presence and value are separate: a record holding null exists, and opening it returns null
// without blocking. A null from open therefore does not mean that the name is absent.
TEST(Records, NullValueMarksANameAsPresent) {
    firmware_test_run([] {
        dexi_record_create("network", nullptr);
        EXPECT_TRUE(dexi_record_exists("network"));
        EXPECT_EQ(dexi_record_open("network"), nullptr);
        dexi_record_close("network");
        EXPECT_FALSE(dexi_record_exists("Network"));  // exact, case-sensitive names
    });
}

TEST(RecordsDeathTest, MisuseStopsTheSystem) {
    struct Case {
        const char* what;
        void (*misuse)();
    };
    const Case cases[] = {
        {"second create with a value", [] {
             static int value;
             dexi_record_create("twice", &value);
             dexi_record_create("twice", &value);
         }},
        {"close of an unknown name", [] { dexi_record_close("nobody"); }},
        {"destroy of an unknown name", [] { (void)dexi_record_destroy("nobody"); }},
        {"null name", [] { (void)dexi_record_exists(nullptr); }},
    };
    // Each statement runs in its own child process, so one case's halt cannot disturb the next.
    // The trace names the row when an expectation fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(firmware_test_run(c.misuse), testing::ExitedWithCode(4), "dexi_check failed");
    }
}

struct Delivery {
    std::vector<std::string>* order;
    const char* name;
};

// Builds entries such as "C:one" from the subscriber's name and the message, which must be a
// zero-terminated string.
void deliver(const void* message, void* context) {
    auto* delivery = static_cast<Delivery*>(context);
    delivery->order->push_back(std::string(delivery->name) + ":" + static_cast<const char*>(message));
}

TEST(PubSub, NewestSubscriberHearsFirstAndUnsubscribedOnesNotAtAll) {
    std::vector<std::string> order;
    firmware_test_run([&] {
        DexiPubSub* channel = dexi_pubsub_alloc();
        Delivery a{&order, "A"}, b{&order, "B"}, c{&order, "C"};
        DexiPubSubSubscription* first = dexi_pubsub_subscribe(channel, deliver, &a);
        dexi_pubsub_subscribe(channel, deliver, &b);
        DexiPubSubSubscription* third = dexi_pubsub_subscribe(channel, deliver, &c);
        dexi_pubsub_publish(channel, const_cast<char*>("one"));
        // Dropping the newest and then the oldest leaves just the middle subscription, so removal
        // is exercised at both ends of the order.
        dexi_pubsub_unsubscribe(channel, third);
        dexi_pubsub_unsubscribe(channel, first);
        dexi_pubsub_publish(channel, const_cast<char*>("two"));
    });
    EXPECT_EQ(order, (std::vector<std::string>{"C:one", "B:one", "A:one", "B:two"}));
}

// The first unsubscribe ends the subscription, so the second call has nothing to remove from the
// channel and fails the check.
TEST(PubSubDeathTest, UnsubscribingTwiceStopsTheSystem) {
    EXPECT_EXIT(firmware_test_run([] {
                    DexiPubSub* channel = dexi_pubsub_alloc();
                    DexiPubSubSubscription* subscription =
                        dexi_pubsub_subscribe(channel, [](const void*, void*) {}, nullptr);
                    dexi_pubsub_unsubscribe(channel, subscription);
                    dexi_pubsub_unsubscribe(channel, subscription);
                }),
                testing::ExitedWithCode(4), "dexi_check failed");
}

}  // namespace
