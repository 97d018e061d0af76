// Pipes as transports and commands use them: both directions, what each side sees when the
// other goes away, callbacks on an event loop, and copying up to a terminator.
#include <gtest/gtest.h>

#include <string>

#include "cli/pipe.h"
#include "dexi/core/kernel.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "kernel/exit_status.h"

namespace {

// Exercises both ends of a pipe from inside the firmware test environment, where each body runs
// through firmware_test_run. The two helpers below carry most of the traffic: one returns exactly
// the bytes that arrived, cut to the received count, and the other requires the whole text to be
// accepted. Tests that need a second party start a thread and hand it one side. A pipe is finished
// only when both sides have been freed, so each test tracks who frees which side.
std::string receive(PipeSide* side, size_t length) {
    std::string text(length, '\0');
    text.resize(pipe_receive(side, text.data(), length));
    return text;
}

void send(PipeSide* side, const std::string& text) {
    // The ASSERT leaves only this helper when it fails, so the calling test goes on.
    ASSERT_EQ(pipe_send(side, text.data(), text.size()), text.size());
}

TEST(Pipe, CarriesBytesBothWaysWithEachSidesCapacity) {
    firmware_test_run([] {
        PipeSideBundle pipe{};
        // The first capacity is for bytes toward Alice and the second for bytes toward Bob, so
        // each side reports the other one's number as free space.
        pipe_alloc_ex(&pipe, 8, 1, 32, 1);
        EXPECT_EQ(pipe_role(pipe.alices_side), PipeRoleAlice);
        EXPECT_EQ(pipe_role(pipe.bobs_side), PipeRoleBob);
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32u) << "toward Bob";
        EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 8u) << "toward Alice";
        send(pipe.alices_side, "to bob");
        send(pipe.bobs_side, "to alice");
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 6u);
        EXPECT_EQ(receive(pipe.bobs_side, 6), "to bob");
        EXPECT_EQ(receive(pipe.alices_side, 8), "to alice");
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// Thread body that drains its side slowly, so that the writer meets a full pipe, and reports the
// byte total as its return code.
int32_t slow_reader(void* context) {
    auto* side = static_cast<PipeSide*>(context);
    std::string all;
    char chunk[16];
    size_t got = 0;
    // A receive of 0 means the other side is gone and nothing is left. The 1000 bytes come as 62
    // full chunks and a last short one of 8.
    while((got = pipe_receive(side, chunk, sizeof chunk)) > 0) {
        all.append(chunk, got);
        dexi_delay_ms(5);
    }
    return static_cast<int32_t>(all.size());
}

TEST(Pipe, ASendLargerThanThePipeWaitsForTheReader) {
    firmware_test_run([] {
        PipeSideBundle pipe{};
        pipe_alloc(&pipe, 16, 1);
        DexiThread* reader = dexi_thread_alloc_ex("Reader", 2048, slow_reader, pipe.bobs_side);
        dexi_thread_start(reader);
        // 1000 bytes through 16 bytes of space can only be accepted in full if the send waits
        // while the reader makes room.
        const std::string text(1000, 'x');
        send(pipe.alices_side, text);
        pipe_free(pipe.alices_side);  // the reader sees the end once it has everything
        dexi_thread_join(reader);
        EXPECT_EQ(dexi_thread_get_return_code(reader), 1000);
        dexi_thread_free(reader);
        // The reader uses this side until it returns, so it is freed only after the join.
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, FreeingOrClosingASideBreaksItForTheOther) {
    firmware_test_run([] {
        PipeSideBundle pipe{};
        pipe_alloc(&pipe, 4, 1);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
        send(pipe.alices_side, "ab");
        pipe_free(pipe.alices_side);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
        // What was sent before stays readable; after it the receive ends short instead of waiting.
        EXPECT_EQ(receive(pipe.bobs_side, 10), "ab");
        EXPECT_EQ(pipe_send(pipe.bobs_side, "123456", 6), 4u) << "only what fits, nobody reads";
        pipe_free(pipe.bobs_side);

        // The bundle is used again because both earlier sides are freed. Closing one side breaks
        // both, yet each still has to be freed.
        pipe_alloc(&pipe, 4, 1);
        pipe_close(pipe.bobs_side);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// Context shared by the two callbacks. The loop pointer lets the broken callback end the run,
// after which the test reads the results.
struct LoopProbe {
    DexiEventLoop* loop;
    std::string received;
    int broken_calls;
};

void on_data(PipeSide* side, void* context) {
    auto* probe = static_cast<LoopProbe*>(context);
    char byte = 0;
    // Takes one byte per call, so "hello" arrives complete only if the callback is repeated while
    // bytes remain.
    if(pipe_receive(side, &byte, 1) == 1) probe->received.push_back(byte);
}

void on_broken(PipeSide* side, void* context) {
    auto* probe = static_cast<LoopProbe*>(context);
    // The break can be reported while bytes are still unread. Returning early leaves them to
    // on_data, and the loop stops only once the side is empty.
    if(pipe_bytes_available(side) > 0) return;
    probe->broken_calls++;
    dexi_event_loop_stop(probe->loop);
}

// Sends and then frees its own side, which is what breaks the pipe for the loop. The test must
// therefore not free Alice's side again.
int32_t writer_then_leave(void* context) {
    auto* side = static_cast<PipeSide*>(context);
    pipe_send(side, "hello", 5);
    pipe_free(side);
    return 0;
}

TEST(Pipe, LoopCallbacksHearOfDataAndOfTheOtherSideLeaving) {
    firmware_test_run([] {
        PipeSideBundle pipe{};
        pipe_alloc(&pipe, 64, 1);
        LoopProbe probe{dexi_event_loop_alloc(), "", 0};
        pipe_attach_to_event_loop(pipe.bobs_side, probe.loop);
        // The probe is a local of the test, which is enough because the side is detached before it
        // goes out of scope.
        pipe_set_callback_context(pipe.bobs_side, &probe);
        pipe_set_data_arrived_callback(pipe.bobs_side, on_data, static_cast<DexiEventLoopEvent>(0));
        pipe_set_broken_callback(pipe.bobs_side, on_broken, static_cast<DexiEventLoopEvent>(0));
        DexiThread* writer = dexi_thread_alloc_ex("Writer", 2048, writer_then_leave, pipe.alices_side);
        dexi_thread_start(writer);
        dexi_event_loop_run(probe.loop);
        EXPECT_EQ(probe.received, "hello");
        EXPECT_EQ(probe.broken_calls, 1);
        // Detaching comes first: freeing a side that is still attached is a failed check, as the
        // death test below shows.
        pipe_detach_from_event_loop(pipe.bobs_side);
        dexi_event_loop_free(probe.loop);
        pipe_free(pipe.bobs_side);
        dexi_thread_join(writer);
        dexi_thread_free(writer);
    });
}

TEST(Pipe, CopyUntilStopsAfterTheTerminator) {
    struct Case {
        const char* input;
        const char* terminator;
        const char* copied;
        const char* left;
    };
    // The second and third inputs need a partial match to fall back instead of starting over. In
    // "aaab!" the third a breaks "aab" after two matches, so one a is copied and two stay matched.
    // In "ababac+" the second b breaks "abac" after "aba", so "ab" is copied and "ab" stays
    // matched.
    const Case cases[] = {
        {"abc\r\nrest", "\r\n", "abc", "rest"},
        {"aaab!", "aab", "a", "!"},
        {"ababac+", "abac", "ab", "+"},
        {"xEN", "END", "", ""},  // the source ends before the terminator
    };
    firmware_test_run([&] {
        for(const Case& test : cases) {
            PipeSideBundle source{};
            PipeSideBundle destination{};
            pipe_alloc(&source, 64, 1);
            pipe_alloc(&destination, 64, 1);
            send(source.alices_side, test.input);
            // A non-empty rest marks the cases in which the terminator is found.
            const bool complete = std::string(test.left).size() > 0;
            // Leaving early lets the copy see the end of the source instead of waiting for more
            // bytes.
            if(!complete) pipe_free(source.alices_side);
            EXPECT_EQ(pipe_copy_until(source.bobs_side, destination.alices_side, test.terminator),
                      complete)
                << test.input;
            // When the source ends inside a partial match, the held-back bytes are delivered too:
            // "x" plus "EN" gives "xEN".
            EXPECT_EQ(receive(destination.bobs_side, pipe_bytes_available(destination.bobs_side)),
                      complete ? test.copied : "x" + std::string(test.input).substr(1, 2))
                << test.input;
            EXPECT_EQ(receive(source.bobs_side, pipe_bytes_available(source.bobs_side)), test.left);
            // In the incomplete case this side was already freed before the copy.
            if(complete) pipe_free(source.alices_side);
            pipe_free(source.bobs_side);
            pipe_free(destination.alices_side);
            pipe_free(destination.bobs_side);
        }
        // Without a destination the bytes are dropped.
        PipeSideBundle source{};
        pipe_alloc(&source, 64, 1);
        send(source.alices_side, "skip me\n!");
        EXPECT_TRUE(pipe_copy_until(source.bobs_side, nullptr, "\n"));
        EXPECT_EQ(receive(source.bobs_side, 1), "!");
        pipe_free(source.alices_side);
        pipe_free(source.bobs_side);
    });
}

TEST(PipeDeathTest, MisuseStopsTheSystem) {
    // Each entry runs in a child process that is expected to end, so none of them cleans up.
    const std::function<void()> misuses[] = {
        [] {
            PipeSideBundle pipe{};
            pipe_alloc(&pipe, 8, 1);
            DexiEventLoop* loop = dexi_event_loop_alloc();
            pipe_attach_to_event_loop(pipe.alices_side, loop);
            pipe_free(pipe.alices_side);  // still attached
        },
        [] {
            PipeSideBundle pipe{};
            pipe_alloc(&pipe, 8, 1);
            DexiEventLoop* loop = dexi_event_loop_alloc();
            pipe_attach_to_event_loop(pipe.alices_side, loop);
            // Unlike the loop test, which passes 0, this passes the direction flag itself.
            pipe_set_data_arrived_callback(pipe.alices_side, on_data, DexiEventLoopEventIn);
        },
    };
    for(const auto& misuse : misuses) {
        // Both the exit status and the check message on stderr have to match.
        EXPECT_EXIT(firmware_test_run(misuse), testing::ExitedWithCode(kExitStatusHalt), "dexi_check failed");
    }
}

}  // namespace
