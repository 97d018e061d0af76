// Standard input and output of threads: line buffering, the standard library's console calls of
// firmware code, output without a callback going to the log, and input with unread bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dexi/core/thread.h"
#include "firmware_test.h"

namespace {

// Every call of the write callback, one entry per call.
void record_write(const char* data, size_t size, void* context) {
    // The context must point to a std::vector<std::string> that outlives the callback. The bytes
    // are copied with their explicit size, so no terminating zero is needed.
    static_cast<std::vector<std::string>*>(context)->emplace_back(data, size);
}

// Sends the scenario thread's output elsewhere for a while, then gives it back to the harness
// (whose callback takes no context).
class StdoutRedirect {
public:
    // The member initialiser reads the present callback before the body replaces it. Create the
    // guard in the scenario thread, as both calls act on the thread that makes them.
    StdoutRedirect(DexiThreadStdoutWriteCallback callback, void* context)
        : harness_(dexi_thread_get_stdout_callback()) {
        dexi_thread_set_stdout_callback(callback, context);
    }
    ~StdoutRedirect() { dexi_thread_set_stdout_callback(harness_, nullptr); }

private:
    DexiThreadStdoutWriteCallback harness_;
};

// One row: the writes made in order, and the callback calls expected from them. The split into
// calls matters, not just the joined text.
struct BufferingCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> delivered;  // before the explicit flush
    std::string left;                    // delivered by the flush
};

class StdoutBuffering : public testing::TestWithParam<BufferingCase> {};

TEST_P(StdoutBuffering, DeliversWholeLines) {
    const BufferingCase& c = GetParam();
    firmware_test_run([&] {
        std::vector<std::string> calls;
        StdoutRedirect redirect(record_write, &calls);
        // For {"ab", "cd\n"} the first write stays buffered. The second ends a line, so "ab" and
        // then "cd\n" must arrive as two calls.
        for(const std::string& write : c.writes) dexi_thread_stdout_write(write.data(), write.size());
        EXPECT_EQ(calls, c.delivered);
        calls.clear();
        dexi_thread_stdout_flush();
        std::vector<std::string> flushed;
        // An empty `left` means the flush must make no call at all, not one call with an empty
        // string.
        if(!c.left.empty()) flushed.push_back(c.left);
        EXPECT_EQ(calls, flushed);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Thread, StdoutBuffering,
    testing::Values(
        BufferingCase{"NoLineEndStaysBuffered", {"ab"}, {}, "ab"},
        BufferingCase{"LineEndDeliversBufferThenWriteWhole", {"ab", "cd\n"}, {"ab", "cd\n"}, ""},
        BufferingCase{"LineInsideWriteGoesAtOnce", {"x\ny"}, {"x\n"}, "y"},
        BufferingCase{"EveryLineOnItsOwn", {"a\nb\nc"}, {"a\n", "b\n"}, "c"},
        BufferingCase{"EmptyWriteFlushes", {"ab", ""}, {"ab"}, ""}),
    [](const testing::TestParamInfo<BufferingCase>& case_info) { return std::string(case_info.param.name); });

TEST(ThreadStdout, StandardLibraryCallsOfFirmwareReachTheThread) {
    firmware_test_run([] {
        std::vector<std::string> calls;
        StdoutRedirect redirect(record_write, &calls);
        // Three calls are expected: the two complete lines arrive by themselves, while "x" and "y"
        // gather in the buffer until fflush delivers them as "xy".
        printf("n=%d\n", 5);
        puts("line");
        printf("x");  // becomes putchar
        putchar('y');
        fflush(stdout);
        std::vector<std::string> expected = {"n=5\n", "line\n", "xy"};
        EXPECT_EQ(calls, expected);
    });
}

// Installs the callback from inside the worker, because the output callback is set for the calling
// thread. It returns without a flush, so the text is still buffered when the body ends.
int32_t print_unfinished_line(void* context) {
    dexi_thread_set_stdout_callback(record_write, context);
    printf("tail without line end");
    return 0;
}

TEST(ThreadStdout, EndingThreadFlushesItsLastLine) {
    firmware_test_run([] {
        std::vector<std::string> calls;
        DexiThread* worker = dexi_thread_alloc_ex("Printer", 1024, print_unfinished_line, &calls);
        dexi_thread_start(worker);
        // thread_body flushes before it reports Stopping, so once the join returns the text must
        // have reached `calls`.
        dexi_thread_join(worker);
        EXPECT_EQ(calls, std::vector<std::string>{"tail without line end"});
        dexi_thread_free(worker);
    });
}

TEST(ThreadStdout, WithoutCallbackGoesToTheLog) {
    firmware_test_run([] {
        StdoutRedirect redirect(nullptr, nullptr);
        printf("to the log port %d\n", 42);
    });
    // Searched for as a substring, since the log can hold other text around the line.
    EXPECT_NE(firmware_test_log().find("to the log port 42\n"), std::string::npos);
}

// Hands out at most `size` bytes and removes them from the source. An empty source gives 0, which
// getchar must report as EOF; the timeout is not used.
size_t read_from_source(char* buffer, size_t size, uint32_t timeout, void* context) {
    auto* source = static_cast<std::string*>(context);
    size_t count = std::min(size, source->size());
    source->copy(buffer, count);
    source->erase(0, count);
    return count;
}

TEST(ThreadStdin, UnreadBytesComeBeforeTheCallback) {
    firmware_test_run([] {
        char buffer[8] = {};
        EXPECT_EQ(dexi_thread_stdin_read(buffer, sizeof(buffer), 0), 0u) << "no input at all";

        std::string source = "cde";
        dexi_thread_set_stdin_callback(read_from_source, &source);
        dexi_thread_stdin_unread("ab", 2);
        // The two unread bytes "ab" come first, then the callback fills the other two places with
        // "cd". That leaves "e" for the first getchar and nothing for the second.
        EXPECT_EQ(dexi_thread_stdin_read(buffer, 4, DexiWaitForever), 4u);
        EXPECT_EQ(std::string(buffer, 4), "abcd");
        EXPECT_EQ(getchar(), 'e');
        EXPECT_EQ(getchar(), EOF);
        // `source` is a local of this scenario, so the callback must not stay installed after it.
        dexi_thread_set_stdin_callback(nullptr, nullptr);
    });
}

}  // namespace
