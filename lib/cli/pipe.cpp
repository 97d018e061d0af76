// Pipe sides over two stream buffers. The shared part tells whether the pipe still holds: it is
// broken once `force_broken` is set or the instance semaphores have been taken by a side that
// went away. Each side subscribes its broken callback (Out) to a semaphore of its own, since an
// object carries one Out subscriber only; both are taken together, so both sides hear of it.
#include "cli/pipe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/mutex.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/stream_buffer.h"
#include "dexi/core/thread.h"

// Joins two sides through crossed stream buffers, so that the sending buffer of one is the
// receiving buffer of the other. Blocking transfers wait in short periods and look at the shared
// state when nothing moved, which is how they notice a broken pipe. For event-driven use, a side
// is attached to a loop first, then its callbacks are set, and it must be detached before it is
// freed. Closing marks the pipe broken but frees nothing; the buffers and the shared part live
// until both sides have been freed.
struct PipeShared {
    // 1 while the pipe holds and 0 once it is broken; pipe_state reads this one for both sides.
    DexiSemaphore* instance_count;
    DexiSemaphore* bobs_instance_count;
    DexiMutex* state_transition;
    // Atomic because one side may set it while the other side's thread reads it in pipe_state.
    std::atomic<bool> force_broken;
    // Starts at 2 and is changed under state_transition.
    size_t sides_alive;
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    DexiStreamBuffer* sending;
    DexiStreamBuffer* receiving;
    DexiEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
};

namespace {

// The direction, In or Out, is added by the callback setters, so callers may not pass it.
constexpr DexiEventLoopEvent kPipeCallbackFlagsAllowed =
    DexiEventLoopEventFlagEdge | DexiEventLoopEventFlagOnce;

PipeSide* side_alloc(PipeRole role, PipeShared* shared, DexiStreamBuffer* sending,
                     DexiStreamBuffer* receiving) {
    auto* side = static_cast<PipeSide*>(malloc(sizeof(PipeSide)));
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = dexi_ms_to_ticks(kPipeStateCheckPeriodMs);
    return side;
}

// Takes a semaphore if it is still available; the pipe may already be broken.
void take_if_available(DexiSemaphore* semaphore) {
    (void)dexi_semaphore_acquire(semaphore, 0);
}

// Subscribing and unsubscribing both look the semaphore up here, so they act on the same object
// for a given role.
DexiSemaphore* broken_semaphore_of(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count
                                       : pipe->shared->bobs_instance_count;
}

void on_receiving_ready(DexiStreamBuffer*, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_data_arrived != nullptr) pipe->on_data_arrived(pipe, pipe->callback_context);
}

void on_sending_ready(DexiStreamBuffer*, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_space_freed != nullptr) pipe->on_space_freed(pipe, pipe->callback_context);
}

// The semaphores start at their maximum of 1, so there is room for a release, the Out condition,
// only after a break took the count to 0. Nothing raises it again, so a broken pipe stays broken.
void on_broken(DexiSemaphore*, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    if(pipe->on_pipe_broken != nullptr) pipe->on_pipe_broken(pipe, pipe->callback_context);
}

void check_callback_flags(DexiEventLoopEvent flags) {
    dexi_check((flags & ~kPipeCallbackFlagsAllowed) == 0);
}

void unsubscribe_if_subscribed(PipeSide* pipe, void* object) {
    // The callback setters have no such check of their own and rely on this one: setting a
    // callback, even a null one, needs an attached loop.
    dexi_check(pipe->event_loop != nullptr);
    if(dexi_event_loop_is_subscribed(pipe->event_loop, object)) {
        dexi_event_loop_unsubscribe(pipe->event_loop, object);
    }
}

// Standard I/O of a thread whose pipe was installed with pipe_install_as_stdio.
void stdout_to_pipe(const char* data, size_t size, void* context) {
    // Blocks while the buffer is full, so a thread that prints waits until the other side reads or
    // the pipe breaks.
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t stdin_from_pipe(char* buffer, size_t size, uint32_t timeout, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    // An endless wait goes through pipe_receive, which wakes up regularly to notice a break and
    // otherwise fills the whole buffer. A finite timeout makes a single receive that may return
    // fewer bytes, or none.
    if(timeout == DexiWaitForever) return pipe_receive(pipe, buffer, size);
    return dexi_stream_buffer_receive(pipe->receiving, buffer, size, timeout);
}

}  // namespace

void pipe_alloc(PipeSideBundle* bundle, size_t capacity, size_t trigger_level) {
    pipe_alloc_ex(bundle, capacity, trigger_level, capacity, trigger_level);
}

void pipe_alloc_ex(PipeSideBundle* bundle, size_t alice_capacity, size_t alice_trigger_level,
                   size_t bob_capacity, size_t bob_trigger_level) {
    dexi_check(bundle);
    auto* shared = static_cast<PipeShared*>(malloc(sizeof(PipeShared)));
    shared->instance_count = dexi_semaphore_alloc(1, 1);
    shared->bobs_instance_count = dexi_semaphore_alloc(1, 1);
    shared->state_transition = dexi_mutex_alloc(DexiMutexTypeNormal);
    shared->force_broken = false;
    shared->sides_alive = 2;

    // The buffers are named after their reader, so alice_capacity limits how much Bob can send
    // before Alice reads.
    DexiStreamBuffer* to_alice = dexi_stream_buffer_alloc(alice_capacity, alice_trigger_level);
    DexiStreamBuffer* to_bob = dexi_stream_buffer_alloc(bob_capacity, bob_trigger_level);
    bundle->alices_side = side_alloc(PipeRoleAlice, shared, to_bob, to_alice);
    bundle->bobs_side = side_alloc(PipeRoleBob, shared, to_alice, to_bob);
}

void pipe_free(PipeSide* pipe) {
    dexi_check(pipe);
    // A loop still holding subscriptions would call back with this side as context after it was
    // freed.
    dexi_check(pipe->event_loop == nullptr);
    PipeShared* shared = pipe->shared;

    dexi_check(dexi_mutex_acquire(shared->state_transition, DexiWaitForever) == DexiStatusOk);
    take_if_available(shared->instance_count);
    take_if_available(shared->bobs_instance_count);
    // The count is lowered under the mutex and kept in a local, so exactly one of two sides freed
    // at the same time gets 0. The first gets 1 and releases just its own record.
    const size_t sides_left = --shared->sides_alive;
    dexi_check(dexi_mutex_release(shared->state_transition) == DexiStatusOk);

    // Until then the buffers stay, so the remaining side can still read bytes sent before the
    // other one went away.
    if(sides_left == 0) {
        // The other side is gone too, so nothing can touch the shared part any more.
        dexi_stream_buffer_free(pipe->sending);
        dexi_stream_buffer_free(pipe->receiving);
        dexi_semaphore_free(shared->instance_count);
        dexi_semaphore_free(shared->bobs_instance_count);
        dexi_mutex_free(shared->state_transition);
        free(shared);
    }
    free(pipe);
}

PipeRole pipe_role(PipeSide* pipe) {
    dexi_check(pipe);
    return pipe->role;
}

// One semaphore is enough for the answer, since pipe_free and pipe_close take both together.
PipeState pipe_state(PipeSide* pipe) {
    dexi_check(pipe);
    if(pipe->shared->force_broken) return PipeStateBroken;
    return dexi_semaphore_get_count(pipe->shared->instance_count) == 0 ? PipeStateBroken
                                                                       : PipeStateOpen;
}

void pipe_close(PipeSide* pipe) {
    dexi_check(pipe);
    // Set before the semaphores are taken, so a side woken by the broken event already sees the
    // pipe as broken.
    pipe->shared->force_broken = true;
    // An earlier close or free may have taken these already, hence no waiting and no check of the
    // result. sides_alive isn't touched, so both sides must still be freed.
    take_if_available(pipe->shared->instance_count);
    take_if_available(pipe->shared->bobs_instance_count);
}

// The thread's callbacks keep the side as their context, so it must outlive the thread's use of
// standard input and output.
void pipe_install_as_stdio(PipeSide* pipe) {
    dexi_check(pipe);
    dexi_thread_set_stdout_callback(stdout_to_pipe, pipe);
    dexi_thread_set_stdin_callback(stdin_from_pipe, pipe);
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    dexi_check(pipe);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < length) {
        // A kernel send that waits part-way notifies the reader only when it returns, so send
        // what fits at once and wait for room one byte at a time.
        const size_t space = dexi_stream_buffer_spaces_available(pipe->sending);
        const size_t remaining = length - sent;
        // To send 10 bytes with room for 4, the first pass sends 4 without waiting and the next
        // waits for room for 1. If the reader has emptied the buffer by then, the last 5 go out
        // together. As a side has one writer, the measured room can only grow before the send.
        const size_t chunk = space == 0 ? 1 : (space < remaining ? space : remaining);
        const size_t moved = dexi_stream_buffer_send(pipe->sending, bytes + sent, chunk,
                                                     space == 0 ? pipe->state_check_period : 0);
        sent += moved;
        // The state matters only when nothing moved, so bytes that still fit are accepted after a
        // break too. A full count therefore doesn't prove that they were read.
        if(moved == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    dexi_check(pipe);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while(received < length) {
        const size_t moved = dexi_stream_buffer_receive(pipe->receiving, bytes + received,
                                                        length - received,
                                                        pipe->state_check_period);
        received += moved;
        // Looked at only after an empty receive, so bytes already in the buffer are handed out
        // before a break ends the call.
        if(moved == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    dexi_check(pipe);
    return dexi_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    dexi_check(pipe);
    return dexi_stream_buffer_spaces_available(pipe->sending);
}

void pipe_attach_to_event_loop(PipeSide* pipe, DexiEventLoop* loop) {
    dexi_check(pipe);
    dexi_check(loop);
    dexi_check(pipe->event_loop == nullptr);
    pipe->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    dexi_check(pipe);
    dexi_check(pipe->event_loop != nullptr);
    // These must come before event_loop is cleared, because the helper needs the loop. Clearing it
    // last then allows pipe_free or a new attachment.
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    unsubscribe_if_subscribed(pipe, pipe->sending);
    unsubscribe_if_subscribed(pipe, broken_semaphore_of(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    dexi_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    DexiEventLoopEvent flags) {
    dexi_check(pipe);
    check_callback_flags(flags);
    // Dropping the old subscription first lets a second call replace both the callback and its
    // flags.
    unsubscribe_if_subscribed(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback == nullptr) return;
    dexi_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                            DexiEventLoopEventIn | flags, on_receiving_ready,
                                            pipe);
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   DexiEventLoopEvent flags) {
    dexi_check(pipe);
    check_callback_flags(flags);
    unsubscribe_if_subscribed(pipe, pipe->sending);
    pipe->on_space_freed = callback;
    if(callback == nullptr) return;
    dexi_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
                                            DexiEventLoopEventOut | flags, on_sending_ready, pipe);
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              DexiEventLoopEvent flags) {
    dexi_check(pipe);
    check_callback_flags(flags);
    DexiSemaphore* semaphore = broken_semaphore_of(pipe);
    unsubscribe_if_subscribed(pipe, semaphore);
    pipe->on_pipe_broken = callback;
    if(callback == nullptr) return;
    dexi_event_loop_subscribe_semaphore(pipe->event_loop, semaphore,
                                        DexiEventLoopEventOut | flags, on_broken, pipe);
}

bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator) {
    dexi_check(source);
    dexi_check(terminator);
    const size_t terminator_length = strlen(terminator);
    dexi_check(terminator_length > 0);
    // Bytes that may be the start of the terminator are held back until they prove not to be.
    size_t matched = 0;
    while(matched < terminator_length) {
        char byte = 0;
        // Waits for a byte, so anything but 1 means the source is broken and drained.
        if(pipe_receive(source, &byte, 1) != 1) {
            // The source ended inside what looked like the terminator: those bytes were data.
            if(destination != nullptr && matched > 0) pipe_send(destination, terminator, matched);
            return false;
        }
        // The held bytes equal the first `matched` characters of the terminator, so they need no
        // buffer and can be sent from the terminator itself.
        if(byte == terminator[matched]) {
            matched++;
            continue;
        }
        // The held text plus this byte: the longest tail of it that still starts the
        // terminator stays held, everything before goes out.
        size_t keep = 0;
        // Longest first, or the start of a real terminator could be let go. With "aab" and the
        // input "aaab", the third "a" arrives with 2 held: length 2 fits, so one "a" goes out and
        // two stay held. The "b" then completes the terminator.
        for(size_t length = matched; length >= 1; length--) {
            if(terminator[length - 1] == byte &&
               memcmp(terminator + matched - length + 1, terminator, length - 1) == 0) {
                keep = length;
                break;
            }
        }
        // With nothing held and no match this is 1, the byte just read. With 2 held and no tail
        // worth keeping it is 3.
        const size_t emitted = matched + 1 - keep;
        if(destination != nullptr) {
            char out[64];
            size_t count = 0;
            for(size_t index = 0; index < emitted; index++) {
                out[count++] = index < matched ? terminator[index] : byte;
                // Sends in pieces of at most 64 bytes, so a long terminator needs no larger stack
                // buffer: 100 bytes go out as 64 and 36.
                if(count == sizeof(out) || index + 1 == emitted) {
                    if(pipe_send(destination, out, count) != count) return false;
                    count = 0;
                }
            }
        }
        matched = keep;
    }
    return true;
}
