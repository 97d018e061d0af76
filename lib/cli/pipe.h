// Pipe: a bidirectional byte channel between two sides, Alice and Bob. What one side sends, the
// other receives; each direction is one stream buffer. A transport owns one side (usually Alice)
// and a shell or a command the other. Freeing or closing either side breaks the pipe for both:
// the other side then sees PipeStateBroken and its broken callback fires.
//
// Each side has one writer and one reader at a time. A side may be attached to one event loop,
// whose owner thread then gets the side's callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/event_loop.h"

enum PipeRole : uint8_t {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
};

enum PipeState : uint8_t {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
};

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

// How long a blocking send or receive waits at a time before it looks at the pipe's state again.
constexpr uint32_t kPipeStateCheckPeriodMs = 100;

#ifdef __cplusplus
extern "C" {
#endif

// Both directions get `capacity` bytes and `trigger_level`.
void pipe_alloc(PipeSideBundle* bundle, size_t capacity, size_t trigger_level);
// The receiving buffer of each side gets that side's capacity and trigger level.
void pipe_alloc_ex(PipeSideBundle* bundle, size_t alice_capacity, size_t alice_trigger_level,
                   size_t bob_capacity, size_t bob_trigger_level);
// Breaks the pipe for the other side; the shared part goes with the second side freed. Not while
// attached to an event loop.
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(PipeSide* pipe);
PipeState pipe_state(PipeSide* pipe);
// Breaks the pipe for both sides (each side must still be freed).
void pipe_close(PipeSide* pipe);

// The calling thread's standard output and input go to this side from now on.
void pipe_install_as_stdio(PipeSide* pipe);

// Move all `length` bytes, waiting as needed; they return early (with what was moved) only once
// the pipe is broken.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
// Bytes waiting to be received on this side / room for sending from this side.
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

// Event loop integration: callbacks run in the loop's owner thread. `flags` may hold only
// DexiEventLoopEventFlagEdge and DexiEventLoopEventFlagOnce; a null callback unsubscribes.
void pipe_attach_to_event_loop(PipeSide* pipe, DexiEventLoop* loop);
// Drops every callback subscription of the side.
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback,
                                    DexiEventLoopEvent flags);
void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback,
                                   DexiEventLoopEvent flags);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback,
                              DexiEventLoopEvent flags);

// Copies bytes received on `source` to `destination` (null: discards them) until `terminator`
// has been read; the terminator is not copied. False when the source broke first or a write to
// the destination fell short.
bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator);

#ifdef __cplusplus
}
#endif
