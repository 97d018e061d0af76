// The device heap: block sizes and alignment, zero-filled memory, coalescing, the free figures,
// per-thread tracking, and the conditions that stop the system instead of returning null.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "dexi/core/memmgr.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "interrupt_helper.h"
#include "kernel/exit_status.h"

namespace {

// Opaque to the compiler, so that it keeps allocations whose results are not otherwise used.
volatile size_t opaque_size = 0;
// Keeps the latest block reachable for scenarios that ignore the return value of allocate().
void* volatile last_block = nullptr;

// The size is read back from one volatile and the result goes through another, so the compiler can
// neither work out the size in advance nor drop the malloc call.
void* allocate(size_t size) {
    opaque_size = size;
    last_block = malloc(opaque_size);
    return last_block;
}

bool all_zero(const void* block, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for(size_t index = 0; index < size; index++) {
        if(bytes[index] != 0) return false;
    }
    return true;
}

TEST(Memmgr, BlocksCostTheRequestRoundedUpPlusAHeader) {
    struct Case {
        size_t request;
        size_t cost;
    };
    firmware_test_run([] {
        // The cost is the request rounded up to a multiple of 8, plus 8 bytes of header: 1 gives 8
        // + 8 = 16, 9 gives 16 + 8 = 24, and 1000 is already a multiple and gives 1008.
        for(const Case& c : {Case{1, 16}, Case{8, 16}, Case{9, 24}, Case{24, 32}, Case{1000, 1008}}) {
            size_t before = memmgr_get_free_heap();
            void* block = allocate(c.request);
            EXPECT_EQ(before - memmgr_get_free_heap(), c.cost) << "request " << c.request;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u) << "request " << c.request;
            free(block);
            EXPECT_EQ(memmgr_get_free_heap(), before) << "request " << c.request;
        }
    });
}

TEST(Memmgr, ReusedMemoryComesBackZeroFilled) {
    firmware_test_run([] {
        auto* first = static_cast<uint8_t*>(allocate(64));
        // Fills the whole block with a non-zero pattern, so zeros found later must have been
        // written by the heap and cannot be left over from untouched memory.
        memset(first, 0xA5, 64);
        free(first);
        auto* second = static_cast<uint8_t*>(allocate(64));
        EXPECT_EQ(second, first) << "first fit takes the block just freed";
        EXPECT_TRUE(all_zero(second, 64));
        free(second);
    });
}

TEST(Memmgr, FreedNeighboursMergeBackIntoOneBlock) {
    firmware_test_run([] {
        size_t largest = memmgr_heap_get_max_free_block();
        void* a = allocate(4000);
        void* b = allocate(4000);
        void* c = allocate(4000);
        free(a);
        free(c);
        // b still lies between the two freed blocks, so the free memory is in separate pieces and
        // the largest one is smaller than at the start.
        EXPECT_LT(memmgr_heap_get_max_free_block(), largest);
        // Freeing the middle block last makes it merge with neighbours on both sides at once.
        free(b);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), largest);
    });
}

TEST(Memmgr, WatermarkKeepsTheLowestFreeCount) {
    firmware_test_run([] {
        const size_t before = memmgr_get_free_heap();
        // Nearly all of the heap: deeper than anything before it, so the mark lands exactly here.
        void* big = allocate(memmgr_heap_get_max_free_block() - 16 * 1024);
        const size_t low = memmgr_get_free_heap();
        EXPECT_EQ(memmgr_get_minimum_free_heap(), low);
        free(big);
        EXPECT_EQ(memmgr_get_free_heap(), before);
        // Freeing the big block brings the free count back up but leaves the minimum alone.
        EXPECT_EQ(memmgr_get_minimum_free_heap(), low) << "the mark stays at the lowest point";
        EXPECT_EQ(memmgr_get_total_heap(), 1024u * 1024u);
    });
}

TEST(Memmgr, ReallocKeepsWhatFitsAndZeroesTheRest) {
    firmware_test_run([] {
        auto* text = static_cast<char*>(allocate(6));
        // Six bytes include the terminator, so after growing to 100 the 94 bytes from offset 6 on
        // must be zero.
        memcpy(text, "hello", 6);
        text = static_cast<char*>(realloc(text, 100));
        EXPECT_STREQ(text, "hello");
        EXPECT_TRUE(all_zero(text + 6, 94));
        text = static_cast<char*>(realloc(text, 3));
        // Shrinking to 3 bytes cuts off the terminator, so the text is compared by length and not
        // as a C string.
        EXPECT_EQ(std::string(text, 3), "hel");
        free(text);
        free(nullptr);

        // realloc of a null pointer acts as malloc, so this block has to come zero-filled too.
        auto* fresh = static_cast<char*>(realloc(nullptr, 16));
        EXPECT_TRUE(all_zero(fresh, 16));
        free(fresh);
    });
}

TEST(Memmgr, CallocAndStrdupServeFromTheDeviceHeap) {
    firmware_test_run([] {
        size_t before = memmgr_get_free_heap();
        opaque_size = 10;
        auto* numbers = static_cast<uint32_t*>(calloc(opaque_size, sizeof(uint32_t)));
        EXPECT_TRUE(all_zero(numbers, 40));
        char* copy = strdup("device");
        EXPECT_STREQ(copy, "device");
        // 10 * 4 = 40 bytes plus the header make 48. "device" needs 7 bytes with its terminator,
        // rounded up to 8, plus the header: 16.
        EXPECT_EQ(before - memmgr_get_free_heap(), 48u + 16u);
        free(numbers);
        free(copy);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

// Runs outside firmware_test_run, so malloc is called from a host thread and must leave the device
// heap's free count unchanged.
TEST(Memmgr, HostThreadsKeepTheHostHeap) {
    size_t before = memmgr_get_free_heap();
    void* block = allocate(4096);
    EXPECT_EQ(memmgr_get_free_heap(), before);
    free(block);
}

TEST(Memmgr, PoolIsEmptySoPoolRequestsComeFromTheHeap) {
    firmware_test_run([] {
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
        size_t before = memmgr_get_free_heap();
        void* block = memmgr_alloc_from_pool(100);
        EXPECT_TRUE(all_zero(block, 100));
        // 100 rounds up to 104, and 8 bytes of header make 112, the same cost as a plain malloc of
        // that size.
        EXPECT_EQ(before - memmgr_get_free_heap(), 112u);
    });
}

void capture_output(const char* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
}

TEST(Memmgr, FreeBlockListAddsUpToTheFreeCount) {
    firmware_test_run([] {
        std::string output;
        // Kept so that the thread's output can be handed back to the test harness at the end.
        DexiThreadStdoutWriteCallback harness = dexi_thread_get_stdout_callback();
        dexi_thread_set_stdout_callback(capture_output, &output);
        void* a = allocate(500);
        void* b = allocate(500);
        free(a);  // leaves a hole in front of b
        memmgr_heap_printf_free_blocks();
        // Output may still sit in the thread's buffer, so it is flushed before the text is parsed.
        dexi_thread_stdout_flush();

        // One line per free block: its address in hexadecimal and its size in decimal. Only the
        // size is captured.
        std::regex line("A (0x[0-9a-f]+) S ([0-9]+)\r\n");
        size_t total = 0;
        size_t count = 0;
        for(std::sregex_iterator match(output.begin(), output.end(), line), end; match != end;
            ++match) {
            total += std::stoul((*match)[2]);
            count++;
        }
        // At least the hole left by a and the free memory beyond b.
        EXPECT_GE(count, 2u) << output;
        EXPECT_EQ(total, memmgr_get_free_heap()) << output;
        free(b);
        dexi_thread_set_stdout_callback(harness, nullptr);
    });
}

TEST(Memmgr, TracksWhatAThreadStillHolds) {
    firmware_test_run([] {
        DexiThreadId self = dexi_thread_get_current_id();
        // SIZE_MAX means that the thread is not tracked, which keeps it apart from a tracked
        // thread that holds nothing.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        memmgr_heap_enable_thread_trace(self);
        void* kept = allocate(24);
        void* dropped = allocate(40);
        auto* moved = static_cast<char*>(allocate(10));
        // Tracking counts the requested sizes, without rounding or headers: 24 + 40 + 10 = 74.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 74u);
        free(dropped);
        moved = static_cast<char*>(realloc(moved, 100));
        // Freeing dropped takes off 40, and the realloc replaces 10 by 100: 74 - 40 - 10 + 100 =
        // 124.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 124u);

        // Freed by another thread on this one's behalf.
        DexiThread* helper = dexi_thread_alloc_ex(
            "Helper", 1024, [](void* block) -> int32_t { free(block); return 0; }, moved);
        dexi_thread_start(helper);
        dexi_thread_join(helper);
        dexi_thread_free(helper);
        // The 100 bytes are taken off the thread that allocated them, although the helper freed
        // them, so only the 24 of kept remain.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u);

        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        free(kept);
    });
}

// One way to bring the system down. The message is a regular expression matched against the error
// output, which is why brackets are escaped in the table.
struct StopCase {
    const char* name;
    std::function<void()> scenario;
    const char* message;
};

// GoogleTest calls this to print the parameter, so it shows the case name instead of the raw bytes
// of the struct.
void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class MemmgrStops : public testing::TestWithParam<StopCase> {};

TEST_P(MemmgrStops, TheSystemInsteadOfReturningNull) {
    // The scenario runs in a child process, so the halt ends only that one. Both the halt status
    // and the message have to match.
    EXPECT_EXIT(firmware_test_run(GetParam().scenario), testing::ExitedWithCode(kExitStatusHalt),
                GetParam().message);
}

// With a 64-bit size_t this is 2^62 + 1, and times 4 it is 2^64 + 4, which wraps to 4. Volatile
// keeps the compiler from seeing the overflow.
volatile size_t huge_count = SIZE_MAX / 4 + 2;

INSTANTIATE_TEST_SUITE_P(
    Memmgr, MemmgrStops,
    testing::Values(
        StopCase{"ZeroBytes", [] { allocate(0); }, "\\[CRASH\\]\\[Test\\] malloc\\(0\\)"},
        StopCase{"Exhausted", [] { allocate(memmgr_get_total_heap()); }, "\\] out of memory"},
        StopCase{"ExhaustedStepByStep",
                 [] {
                     // Nothing is freed, so the loop ends only through the halt. With 1 MiB of
                     // heap and a header on each block, at most 15 of these fit.
                     for(;;) allocate(64 * 1024);
                 },
                 "\\] out of memory"},
        // count * size wraps to 4 bytes: it must not be served as a 4-byte block.
        StopCase{"CallocProductOverflows", [] { last_block = calloc(huge_count, 4); },
                 "\\] out of memory"},
        StopCase{"InInterrupt", [] { run_in_interrupt([] { allocate(16); }); },
                 "\\] memmgt in ISR"},
        StopCase{"DoubleFree",
                 [] {
                     // allocate() leaves the block in last_block, from where both frees take it.
                     allocate(16);
                     free(last_block);
                     free(last_block);  // through the volatile: a deliberate second free
                 },
                 "dexi_check failed"},
        StopCase{"TraceEnabledTwice",
                 [] {
                     // The first call is valid; enabling the trace again for a thread that is
                     // already tracked fails the check.
                     memmgr_heap_enable_thread_trace(dexi_thread_get_current_id());
                     memmgr_heap_enable_thread_trace(dexi_thread_get_current_id());
                 },
                 "dexi_check failed"}),
    [](const testing::TestParamInfo<StopCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
