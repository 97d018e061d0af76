// Threads: the life of a thread from start to reaping, what a new thread inherits, heap balance
// reports, signals, flags, the thread list, and the misuse that stops the system.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dexi/core/kernel.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"

namespace {

// A thread without a name gives null here, and a std::string must not be built from null.
std::string current_thread_name() {
    const char* name = dexi_thread_get_name(dexi_thread_get_current_id());
    return name != nullptr ? name : "";
}

// Which state each change reported, and in which thread.
using StateJournal = std::vector<std::pair<DexiThreadState, std::string>>;

// Notes the thread that runs the callback, not the one passed in, because the test is about who
// makes each state change.
void record_state(DexiThread* thread, DexiThreadState state, void* context) {
    static_cast<StateJournal*>(context)->push_back({state, current_thread_name()});
}

int32_t return_seven(void*) {
    return 7;
}

TEST(Thread, EndsStoppedWithItsReturnCodeAfterTheReaperRan) {
    firmware_test_run([] {
        StateJournal journal;
        DexiThread* worker = dexi_thread_alloc_ex("Worker", 1024, return_seven, nullptr);
        dexi_thread_set_state_callback(worker, record_state);
        dexi_thread_set_state_context(worker, &journal);

        // The second run shows that a stopped object can be started again without being configured
        // anew.
        for(int run = 0; run < 2; run++) {
            journal.clear();
            dexi_thread_start(worker);
            EXPECT_TRUE(dexi_thread_join(worker));
            EXPECT_EQ(dexi_thread_get_state(worker), DexiThreadStateStopped);
            EXPECT_EQ(dexi_thread_get_return_code(worker), 7);
            // dexi_thread_start reports Starting from the test's own thread, thread_body reports
            // the next two from the worker, and dexi_thread_scrub reports Stopped from Init.
            StateJournal expected = {{DexiThreadStateStarting, "Test"},
                                     {DexiThreadStateRunning, "Worker"},
                                     {DexiThreadStateStopping, "Worker"},
                                     {DexiThreadStateStopped, "Init"}};
            // The join returns only after it has seen Stopped, which the reaper sets last.
            EXPECT_EQ(journal, expected) << "run " << run;
        }
        dexi_thread_free(worker);
    });
}

// The context is the std::string that receives the appid. The thread running this needs a non-null
// appid, because the string is assigned from the raw pointer.
int32_t report_appid(void* context) {
    *static_cast<std::string*>(context) = dexi_thread_get_appid(dexi_thread_get_current_id());
    return 0;
}

// Passes its own context on, so the grandchild writes its appid into the string the test looks at.
// The join keeps that string in use only while the test is still waiting for this thread.
int32_t start_grandchild(void* context) {
    DexiThread* child = dexi_thread_alloc_ex("Grandchild", 1024, report_appid, context);
    dexi_thread_start(child);
    dexi_thread_join(child);
    dexi_thread_free(child);
    return 0;
}

// A thread that is still blocked when the device stops keeps its frames: the scope below must not
// be left (its release would run without the CPU and fail its check).
int32_t hold_mutex_for_ever(void* context) {
    auto* objects = static_cast<std::pair<DexiMutex*, DexiSemaphore*>*>(context);
    // Order matters: the mutex is taken first, so the thread blocks on the semaphore while the
    // scope still owns the mutex.
    DexiMutexLock lock(objects->first);
    dexi_semaphore_acquire(objects->second, DexiWaitForever);
    return 0;
}

TEST(Thread, BlockedInsideAMutexScopeWhenTheMachineStopsLeavesItsScopeAlone) {
    EXPECT_TRUE(firmware_test_run([] {
        // Static, because the holder is still blocked and still refers to the pair after the
        // scenario function has returned.
        static std::pair<DexiMutex*, DexiSemaphore*> objects;
        // The semaphore starts with a count of 0 and nobody releases it, so the holder's acquire
        // cannot succeed.
        objects = {dexi_mutex_alloc(DexiMutexTypeNormal), dexi_semaphore_alloc(1, 0)};
        DexiThread* holder = dexi_thread_alloc_ex("Holder", 1024, hold_mutex_for_ever, &objects);
        dexi_thread_start(holder);
        // Gives the holder time to take the mutex and block before the scenario ends; otherwise
        // the case under test might not arise.
        dexi_delay_ms(1);
    }));
    // Still here: the shut-down did not halt the device.
    EXPECT_TRUE(firmware_test_run([] {}));
}

TEST(Thread, InheritsTheAppidOfItsCreator) {
    firmware_test_run([] {
        std::string seen;
        DexiThread* child = dexi_thread_alloc_ex("Child", 1024, report_appid, &seen);
        dexi_thread_start(child);
        dexi_thread_join(child);
        EXPECT_EQ(seen, "test");

        // A creator without an appid passes on "unknown".
        dexi_thread_set_appid(child, nullptr);
        // Only the callback changes; the context is still &seen and reaches the grandchild through
        // start_grandchild. Both setters need the stopped state that the join above has ensured.
        dexi_thread_set_callback(child, start_grandchild);
        dexi_thread_start(child);
        dexi_thread_join(child);
        // The child's appid is now null, so thread_init gives the grandchild the fallback text.
        // The child itself no longer runs report_appid.
        EXPECT_EQ(seen, "unknown");
        dexi_thread_free(child);

        // Changing the child's appid must leave the creator's untouched, since each thread holds
        // its own copy.
        EXPECT_EQ(std::string(dexi_thread_get_appid(dexi_thread_get_current_id())), "test");
    });
}

// Tells the worker how much to leave allocated and brings the block back, so that the test can
// free it after the balance was taken.
struct Leak {
    size_t bytes;
    void* block;
};

int32_t leak_bytes(void* context) {
    auto* leak = static_cast<Leak*>(context);
    // Allocated and freed within the body, so it must cancel out: the expected balances are 24 and
    // 0, not 124 and 100.
    void* scratch = malloc(100);
    free(scratch);
    // A size of 0 skips malloc altogether, because malloc(0) may still hand out a block.
    if(leak->bytes != 0) leak->block = malloc(leak->bytes);
    return 0;
}

// `name` serves as test name and as thread name, so the expected log line has to begin with the
// same word.
struct BalanceCase {
    const char* name;
    size_t leaked;
    const char* line;
};

class HeapBalance : public testing::TestWithParam<BalanceCase> {};

TEST_P(HeapBalance, IsLoggedWhenATracedThreadEnds) {
    const BalanceCase& balance = GetParam();
    firmware_test_run([&] {
        Leak leak = {balance.leaked, nullptr};
        DexiThread* worker = dexi_thread_alloc_ex(balance.name, 1024, leak_bytes, &leak);
        // Has to come before the start, as the setting can be changed only while the thread is
        // stopped.
        dexi_thread_enable_heap_trace(worker);
        dexi_thread_start(worker);
        dexi_thread_join(worker);
        EXPECT_EQ(dexi_thread_get_heap_size(worker), balance.leaked);
        dexi_thread_free(worker);
        // Freed only after the worker has ended, so this does not alter the balance it reported.
        // For the row without a leak the pointer is null and free does nothing.
        free(leak.block);
    });
    // The whole log is printed on failure, because a wrong colour code, level letter or line end
    // is hard to spot from a failed search alone.
    EXPECT_NE(firmware_test_log().find(balance.line), std::string::npos) << firmware_test_log();
}

// The balance decides the level: 24 bytes left are logged as an error, 0 as information. The
// patterns include colour codes and "\r\n", so a change to the log format breaks them too.
INSTANTIATE_TEST_SUITE_P(
    Thread, HeapBalance,
    testing::Values(
        BalanceCase{"Leaker", 24,
                    "\033[0;31m[E][DexiThread] \033[0mLeaker allocation balance: 24\r\n"},
        BalanceCase{"Tidy", 0, "\033[0;32m[I][DexiThread] \033[0mTidy allocation balance: 0\r\n"}),
    [](const testing::TestParamInfo<BalanceCase>& case_info) { return std::string(case_info.param.name); });

// Says yes to the exit signal and no to others, so that the test can tell the callback's answer
// from a fixed result.
bool answer_signal(uint32_t signal, void* arg, void* context) {
    auto* received = static_cast<std::vector<std::pair<uint32_t, void*>>*>(context);
    received->push_back({signal, arg});
    return signal == DexiSignalExit;
}

TEST(Thread, SignalsReachTheCallbackAndReturnItsAnswer) {
    firmware_test_run([] {
        DexiThread* worker = dexi_thread_alloc_ex("Worker", 1024, return_seven, nullptr);
        // Without a callback a signal is simply not handled, and the answer is false.
        EXPECT_FALSE(dexi_thread_signal(worker, DexiSignalExit, nullptr));

        std::vector<std::pair<uint32_t, void*>> received;
        dexi_thread_set_signal_callback(worker, answer_signal, &received);
        int argument = 0;
        // The worker is never started: the callback runs inside dexi_thread_signal, in the caller,
        // so `received` can be read right after the calls.
        EXPECT_TRUE(dexi_thread_signal(worker, DexiSignalExit, &argument));
        EXPECT_FALSE(dexi_thread_signal(worker, DexiSignalCustom, nullptr));
        std::vector<std::pair<uint32_t, void*>> expected = {{DexiSignalExit, &argument},
                                                            {DexiSignalCustom, nullptr}};
        EXPECT_EQ(received, expected);
        dexi_thread_free(worker);
    });
}

// Written by the waiter and read by the test after the join, which is what orders the two
// accesses.
struct FlagWait {
    uint32_t result = 0;
    uint32_t left = 0;
};

int32_t wait_for_both_flags(void* context) {
    auto* wait = static_cast<FlagWait*>(context);
    wait->result = dexi_thread_flags_wait(0x3, DexiFlagWaitAll, 1000);
    // Read straight after the wait, to catch which flags it put back.
    wait->left = dexi_thread_flags_get();
    return 0;
}

TEST(Thread, FlagsWaitForAllRequestedBitsAndClearOnlyThose) {
    firmware_test_run([] {
        FlagWait wait;
        DexiThread* waiter = dexi_thread_alloc_ex("Waiter", 1024, wait_for_both_flags, &wait);
        dexi_thread_start(waiter);
        DexiThreadId id = dexi_thread_get_id(waiter);
        // Works whether or not the waiter has reached its wait: a flag set earlier stays in the
        // notification word, and the wait collects it first.
        dexi_thread_flags_set(id, 0x1);
        dexi_delay_ms(5);
        dexi_thread_flags_set(id, 0x4);  // not asked for: must neither wake nor be lost
        dexi_delay_ms(5);
        // The object's state is still Running while its kernel task is blocked; the two kinds of
        // state are separate.
        EXPECT_EQ(dexi_thread_get_state(waiter), DexiThreadStateRunning);
        dexi_thread_flags_set(id, 0x2);
        dexi_thread_join(waiter);
        // The flags gathered are 0x1, 0x5 and then 0x7, the first value that contains all of 0x3.
        // The result shows all 0x7, but only 0x3 is cleared, so 0x4 is left.
        EXPECT_EQ(wait.result, 0x7u);
        EXPECT_EQ(wait.left, 0x4u);
        // The error bit is refused before the kernel is called, so it does not matter that this
        // thread has already ended.
        EXPECT_EQ(dexi_thread_flags_set(id, 0x80000000), DexiFlagErrorParameter);
        dexi_thread_free(waiter);
    });
}

TEST(Thread, FlagsWaitTimesOut) {
    firmware_test_run([] {
        // A flag that is set but not asked for: the wait for 0x2 must time out in spite of it, and
        // must keep it for the later calls.
        dexi_thread_flags_set(dexi_thread_get_current_id(), 0x1);
        uint32_t start = dexi_get_tick();
        EXPECT_EQ(dexi_thread_flags_wait(0x2, DexiFlagWaitAny, 10), DexiFlagErrorTimeout);
        EXPECT_GE(dexi_get_tick() - start, 10u);
        // A timeout of 0 is a poll and has its own error code, distinct from a wait that ran out
        // of time.
        EXPECT_EQ(dexi_thread_flags_wait(0x2, DexiFlagWaitAny, 0), DexiFlagErrorResource);
        // With NoClear the flag survives this call, so the next one can get it again. That one
        // clears it, which leaves 0.
        EXPECT_EQ(dexi_thread_flags_wait(0x1, DexiFlagWaitAny | DexiFlagNoClear, 0), 0x1u);
        EXPECT_EQ(dexi_thread_flags_wait(0x1, DexiFlagWaitAny, 0), 0x1u);
        EXPECT_EQ(dexi_thread_flags_get(), 0u);
    });
}

// Long enough for the thread to be still asleep while the list is taken and checked.
int32_t sleep_a_while(void*) {
    dexi_delay_ms(100);
    return 0;
}

// Returns a pointer into the list, or null when no item has that name. Items without a name are
// passed over, as comparing with null is not allowed.
const DexiThreadListItem* find_item(DexiThreadList* list, const std::string& name) {
    for(size_t index = 0; index < dexi_thread_list_size(list); index++) {
        const DexiThreadListItem* item = dexi_thread_list_get_at(list, index);
        if(item->name != nullptr && name == item->name) return item;
    }
    return nullptr;
}

TEST(ThreadList, ShowsEveryTaskAndForgetsEndedOnes) {
    firmware_test_run([] {
        DexiThreadList* list = dexi_thread_list_alloc();
        DexiThread* sleeper = dexi_thread_alloc_ex("Sleeper", 2048, sleep_a_while, nullptr);
        dexi_thread_set_appid(sleeper, "sleepy");
        dexi_thread_start(sleeper);
        dexi_delay_tick(1);  // same priority: let it begin its sleep

        // A failed ASSERT leaves only this lambda, so the rest of the scenario, including the
        // frees at its end, is then skipped.
        ASSERT_TRUE(dexi_thread_enumerate(list));
        const DexiThreadListItem* item = find_item(list, "Sleeper");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::string(item->app_id), "sleepy");
        EXPECT_EQ(std::string(item->state), "Blocked");
        EXPECT_EQ(item->priority, DexiThreadPriorityNormal);
        EXPECT_EQ(item->stack_size, 2048u);
        EXPECT_EQ(item->heap, 0u);
        // A thread id is the address of the kernel task inside the thread object, so the list
        // entry can be matched with it directly.
        EXPECT_EQ(item->thread, dexi_thread_get_id(sleeper));

        const DexiThreadListItem* test = find_item(list, "Test");
        ASSERT_NE(test, nullptr);
        EXPECT_EQ(std::string(test->state), "Running");
        const DexiThreadListItem* init = find_item(list, "Init");
        ASSERT_NE(init, nullptr);
        EXPECT_EQ(std::string(init->app_id), "driver") << "created before the scheduler started";

        dexi_thread_join(sleeper);
        ASSERT_TRUE(dexi_thread_enumerate(list));
        // The reaper deletes the kernel task before it reports Stopped, so after the join a new
        // enumeration must no longer find it.
        EXPECT_EQ(find_item(list, "Sleeper"), nullptr);
        EXPECT_NE(find_item(list, "Test"), nullptr);
        float isr_time = dexi_thread_list_get_isr_time(list);
        EXPECT_GE(isr_time, 0.0f);
        EXPECT_LE(isr_time, 1.0f);

        dexi_thread_free(sleeper);
        dexi_thread_list_free(list);
    });
}

int32_t body_never_called(void*) {
    return 0;
}

// The context is a semaphore with no tokens, so the return is not reached in the misuse scenarios.
int32_t wait_forever(void* context) {
    dexi_semaphore_acquire(static_cast<DexiSemaphore*>(context), DexiWaitForever);
    return 0;
}

// Starts a thread that stays blocked, so that it is not Stopped while misused.
DexiThread* start_blocked_thread() {
    DexiThread* thread = dexi_thread_alloc_ex("Blocked", 1024, wait_forever,
                                              dexi_semaphore_alloc(1, 0));
    dexi_thread_start(thread);
    return thread;
}

// `message` is a regular expression matched against the error output of the child process, hence
// the escaped brackets in the service row.
struct MisuseCase {
    const char* name;
    std::function<void()> scenario;
    const char* message;
};

// Lets the test framework show a failing row by its name instead of by the raw bytes of the
// struct.
void PrintTo(const MisuseCase& misuse, std::ostream* out) {
    *out << misuse.name;
}

class ThreadMisuse : public testing::TestWithParam<MisuseCase> {};

// EXPECT_EXIT runs the scenario in a child process, so halting the system ends that child and the
// other rows still run.
TEST_P(ThreadMisuse, StopsTheSystem) {
    EXPECT_EXIT(firmware_test_run(GetParam().scenario), testing::ExitedWithCode(kExitStatusHalt),
                GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Thread, ThreadMisuse,
    testing::Values(
        MisuseCase{"ServiceReturns",
                   [] {
                       // The body returns at once, which thread_body does not accept from a
                       // service.
                       dexi_thread_start(
                           dexi_thread_alloc_service("Svc", 1024, body_never_called, nullptr));
                   },
                   "\\[CRASH\\]\\[Svc\\] Service threads MUST NOT return"},
        MisuseCase{"JoinService",
                   [] {
                       // Never started, so its state would already let a join succeed; only the
                       // check on the service mark can stop the call.
                       dexi_thread_join(
                           dexi_thread_alloc_service("Svc", 1024, body_never_called, nullptr));
                   },
                   "dexi_check failed"},
        MisuseCase{"RenameWhileRunning",
                   [] { dexi_thread_set_name(start_blocked_thread(), "Other"); },
                   "dexi_check failed"},
        MisuseCase{"FreeWhileRunning", [] { dexi_thread_free(start_blocked_thread()); },
                   "dexi_check failed"},
        MisuseCase{"JoinItself",
                   [] {
                       // A thread waiting for its own end would keep polling without ever reaching
                       // it.
                       dexi_thread_join(dexi_thread_get_current());
                   },
                   "dexi_check failed"},
        MisuseCase{"StartWithoutCallback", [] { dexi_thread_start(dexi_thread_alloc()); },
                   "dexi_check failed"},
        MisuseCase{"StackSizeNotInWords",
                   [] { dexi_thread_set_stack_size(dexi_thread_alloc(), 1022); },
                   "dexi_check failed"},
        MisuseCase{"LocalStorageOfTheThreadItself",
                   [] { dexi_thread_local_storage_pointer_get(dexi_thread_get_current_id(), 1); },
                   "dexi_check failed"}),
    [](const testing::TestParamInfo<MisuseCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
