// The bridge's service thread "CliIntercomSrv" and its transmit thread "CliIntercomTx".
//
// The bridge's state is touched only on its own thread, except `tx_shutdown` (read by the
// transmit thread) and the receive stream, which the link's receive thread fills. Text from the
// co-processor goes stream -> pipe on the bridge thread; text for it goes pipe -> link on the
// transmit thread, so a slow link never stalls the bridge's loop.
#include "cli_intercom/cli_intercom.h"

#include <algorithm>
#include <cstdlib>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/stream_buffer.h"
#include "dexi/core/thread.h"
#include "intercom/intercom.h"

namespace {

// Runs one remote shell session at a time by turning requests and link events into messages for a
// single event loop. API callers queue a message and block on a lock, while the link's callbacks
// and the transmit thread post theirs without waiting for an answer. spawn sets a session up
// around the caller's pipe, and disconnect is the common teardown for a remote end, a closed pipe,
// a lost link or a failed spawn. A non-null `own_pipe` is what marks a session as attached.
constexpr const char* kTag = "CliIntercom";
constexpr uint32_t kMessageQueueLength = 4;
constexpr size_t kRxStreamSize = 4096;
constexpr size_t kRxStreamTriggerLevel = 1;
constexpr uint32_t kTxThreadStackSize = 1024;
// Bounds the idle wait, so the transmit thread looks at `tx_shutdown` again at least this often
// even if nobody wakes it.
constexpr uint32_t kTxWaitMs = 100;
constexpr uint32_t kDataSendTimeoutMs = 2000;
constexpr uint32_t kControlSendTimeoutMs = 100;
constexpr size_t kStreamToPipeChunk = 126;

// The Cli channel's messages: status byte, then the text.
enum CliIntercomMessageType : uint8_t {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
    CliIntercomMessageTypeMAX = 3,
};
// The largest number that six bits hold. A length of 64 would spill into the type bits: Data with
// 64 gives 0x80 | 0x40 = 0xC0, which reads back as type 3 with length 0.
constexpr size_t kMessageTextMax = 63;

// Packs type and length into one byte. Data with 12 bytes of text gives (2 << 6) | 12 = 0x8C. The
// length must not exceed kMessageTextMax, which callers ensure, as nothing is masked here.
constexpr uint8_t message_status(CliIntercomMessageType type, size_t length) {
    return static_cast<uint8_t>((type << 6) | length);
}

enum CliIntercomInternalEventType : uint8_t {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
    CliIntercomInternalEventTypeIntercomDesync = 4,
};

// One request to the bridge thread. `lock`, `pipe` and `result` are filled in as the type needs: a
// spawn uses all three, a join just the lock, and events made by post leave them null.
struct CliIntercomInternalEvent {
    CliIntercomInternalEventType type;
    DexiApiLock lock;
    PipeSide* pipe;
    // Points at a local variable of the blocked caller, so it may be written only before `lock` is
    // unlocked.
    CliIntercomSpawnStatus* result;
    bool close_pipe_on_detach;
};

}  // namespace

struct CliIntercom {
    IntercomChannel* intercom_ch;
    DexiMessageQueue* msg_queue;
    DexiStreamBuffer* intercom_rx_stream;
    DexiEventLoop* event_loop;
    PipeSide* own_pipe;
    // Remembered from the spawn call, because the pipe may be let go much later and by a different
    // event.
    bool close_pipe_on_detach;
    DexiThread* tx_thread;
    DexiSemaphore* tx_data_available;
    volatile bool tx_shutdown;
    // Held while a caller waits in cli_intercom_join. The bridge unlocks it and forgets it; the
    // waiting caller frees it.
    DexiApiLock join_lock;
};

namespace {

// For events that nobody waits on, so lock and result stay null. It blocks while the queue's four
// places are taken, which means an event is delayed and not lost.
void post(CliIntercom* bridge, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event{type, nullptr, nullptr, nullptr, false};
    dexi_message_queue_put(bridge->msg_queue, &event, DexiWaitForever);
}

// A control message has no text, so the status byte is the whole message. True means that the link
// took that byte within the timeout, not that the co-processor acted on it.
bool send_control(CliIntercom* bridge, CliIntercomMessageType type) {
    const uint8_t status = message_status(type, 0);
    return intercom_tx(bridge->intercom_ch, &status, 1, kControlSendTimeoutMs) == 1;
}

// ---- Transmit thread -----------------------------------------------------------------------------

// Sends what waits in the pipe as Data messages; false when the link did not take one in time.
bool send_pipe_text(CliIntercom* bridge) {
    // Text is received one byte in, which leaves room for the status byte in front and lets both
    // go out in one transmit. With 130 bytes waiting, the loop sends 63, 63 and 4 bytes of text,
    // as messages of 64, 64 and 5 bytes.
    uint8_t message[1 + kMessageTextMax];
    for (;;) {
        const size_t length = std::min(pipe_bytes_available(bridge->own_pipe), kMessageTextMax);
        if (length == 0) return true;
        const size_t taken = pipe_receive(bridge->own_pipe, message + 1, length);
        if (taken == 0) return true;
        // Built from the count really taken and not the count asked for, since the receiver checks
        // the length bits against the message size.
        message[0] = message_status(CliIntercomMessageTypeData, taken);
        if (intercom_tx(bridge->intercom_ch, message, taken + 1, kDataSendTimeoutMs) != taken + 1) return false;
    }
}

// Sleeps until the pipe has text, then sends it on, until disconnect sets `tx_shutdown` or a send
// fails. It never frees itself: disconnect joins and frees it on both paths.
int32_t cli_intercom_tx_thread(void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    while (!bridge->tx_shutdown) {
        if (dexi_semaphore_acquire(bridge->tx_data_available, kTxWaitMs) != DexiStatusOk) continue;
        // Once shutdown is set, a failed send needs no report, because the bridge thread is
        // already ending the session.
        if (!send_pipe_text(bridge) && !bridge->tx_shutdown) {
            dexi_log_print_format(DexiLogLevelError, kTag, "TX failed, disconnecting");
            post(bridge, CliIntercomInternalEventTypeProtocolDisconnect);
            return 0;
        }
    }
    // Sent from this thread, so it follows the session's last text. It also goes out when the
    // co-processor was the one to end the session.
    send_control(bridge, CliIntercomMessageTypeDisconnect);
    return 0;
}

// ---- Session -------------------------------------------------------------------------------------

void move_stream_to_pipe(CliIntercom* bridge) {
    // Without a session the text stays in the stream, and the next spawn moves it into its pipe.
    if (bridge->own_pipe == nullptr) return;
    uint8_t text[kStreamToPipeChunk];
    for (;;) {
        // Takes no more than the pipe has room for. With 300 bytes waiting and room for 100, it
        // moves 100 and returns; the other 200 stay in the stream until the pipe's space-freed
        // callback runs this again.
        const size_t length = std::min({kStreamToPipeChunk, pipe_spaces_available(bridge->own_pipe),
                                        dexi_stream_buffer_bytes_available(bridge->intercom_rx_stream)});
        if (length == 0) return;
        const size_t taken = dexi_stream_buffer_receive(bridge->intercom_rx_stream, text, length, 0);
        if (taken == 0) return;
        pipe_send(bridge->own_pipe, text, taken);
    }
}

// Takes a session apart in a fixed order: transmit thread, pipe, leftover text, joiner. The thread
// goes first because it reads `own_pipe`. Each part is tested for null and then cleared, so a
// second call, such as a remote Disconnect arriving after the pipe broke, finds nothing left but
// the stream to empty.
void disconnect(CliIntercom* bridge) {
    if (bridge->tx_thread != nullptr) {
        bridge->tx_shutdown = true;
        // Wakes an idle transmit thread at once, instead of after the rest of its 100 ms wait. The
        // join below may still last as long as a send in progress.
        dexi_semaphore_release(bridge->tx_data_available);
        dexi_thread_join(bridge->tx_thread);
        dexi_thread_free(bridge->tx_thread);
        bridge->tx_thread = nullptr;
    }
    if (bridge->own_pipe != nullptr) {
        pipe_detach_from_event_loop(bridge->own_pipe);
        // Closed on request, but not freed here: the pipe's memory stays with whoever passed it to
        // spawn.
        if (bridge->close_pipe_on_detach) pipe_close(bridge->own_pipe);
        bridge->own_pipe = nullptr;
    }
    // Drops text of the ended session, which the next spawn would otherwise hand to its new pipe.
    dexi_stream_buffer_reset(bridge->intercom_rx_stream);
    // Comes last, so the joiner wakes when the bridge has let go of the pipe and may free it.
    if (bridge->join_lock != nullptr) {
        dexi_api_lock_unlock(bridge->join_lock);
        bridge->join_lock = nullptr;
    }
}

void on_pipe_data_arrived(PipeSide*, void* context) {
    // A second signal while one is pending changes nothing: the thread drains the pipe anyway.
    dexi_semaphore_release(static_cast<CliIntercom*>(context)->tx_data_available);
}

// Resumes a transfer that stopped because the pipe was full.
void on_pipe_space_freed(PipeSide*, void* context) { move_stream_to_pipe(static_cast<CliIntercom*>(context)); }

void on_pipe_broken(PipeSide*, void* context) { disconnect(static_cast<CliIntercom*>(context)); }

void attach(CliIntercom* bridge, PipeSide* pipe, bool close_pipe_on_detach) {
    // Set before the callbacks are registered, as they reach the pipe through the bridge.
    bridge->own_pipe = pipe;
    bridge->close_pipe_on_detach = close_pipe_on_detach;
    pipe_attach_to_event_loop(pipe, bridge->event_loop);
    pipe_set_callback_context(pipe, bridge);
    pipe_set_data_arrived_callback(pipe, on_pipe_data_arrived, DexiEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(pipe, on_pipe_space_freed, DexiEventLoopEventFlagEdge);
    pipe_set_broken_callback(pipe, on_pipe_broken, DexiEventLoopEventFlagEdge);
}

CliIntercomSpawnStatus spawn(CliIntercom* bridge, PipeSide* pipe, bool close_pipe_on_detach) {
    // Refuses before touching anything: the running session goes on, and the refused pipe is
    // neither attached nor closed.
    if (bridge->own_pipe != nullptr) return CliIntercomSpawnStatusChannelTaken;
    attach(bridge, pipe, close_pipe_on_detach);
    // The previous disconnect left this true, and a thread started with it set would leave at
    // once.
    bridge->tx_shutdown = false;
    bridge->tx_thread = dexi_thread_alloc_ex("CliIntercomTx", kTxThreadStackSize, cli_intercom_tx_thread, bridge);
    dexi_thread_start(bridge->tx_thread);
    move_stream_to_pipe(bridge);
    // Text typed before the session existed raised no data-arrived edge.
    dexi_semaphore_release(bridge->tx_data_available);
    if (send_control(bridge, CliIntercomMessageTypeSpawn)) return CliIntercomSpawnStatusOk;
    // Undoes the whole setup, so a timeout also closes the pipe if the caller asked for closing on
    // detach.
    disconnect(bridge);
    return CliIntercomSpawnStatusTimeout;
}

void on_message(DexiMessageQueue* queue, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    CliIntercomInternalEvent event;
    if (dexi_message_queue_get(queue, &event, 0) != DexiStatusOk) return;
    switch (event.type) {
    case CliIntercomInternalEventTypeProtocolSpawn:
        // Only this side opens sessions: a peer that does is broken beyond what this side can mend.
        dexi_log_print_format(DexiLogLevelError, kTag, "ProtocolSpawn");
        dexi_crash("ProtocolSpawn");
    case CliIntercomInternalEventTypeProtocolDisconnect:
        dexi_log_print_format(DexiLogLevelDebug, kTag, "ProtocolDisconnect");
        disconnect(bridge);
        return;
    case CliIntercomInternalEventTypeApiSpawn:
        *event.result = spawn(bridge, event.pipe, event.close_pipe_on_detach);
        // Must follow the write to `*event.result`: once unlocked, the caller returns and its
        // status variable is gone.
        dexi_api_lock_unlock(event.lock);
        return;
    case CliIntercomInternalEventTypeApiJoin:
        if (bridge->own_pipe != nullptr && bridge->join_lock == nullptr) {
            // Keeps the caller blocked until disconnect unlocks it. With no session attached, the
            // lock is opened right away below.
            bridge->join_lock = event.lock;
        } else {
            dexi_api_lock_unlock(event.lock);
        }
        return;
    case CliIntercomInternalEventTypeIntercomDesync:
        disconnect(bridge);
        return;
    }
    dexi_crash("Invalid CliIntercomInternalEventType value");
}

void on_stream_data(DexiStreamBuffer*, void* context) { move_stream_to_pipe(static_cast<CliIntercom*>(context)); }

// ---- Link side -----------------------------------------------------------------------------------

// Runs on the link's receive thread.
void on_intercom_rx(const uint8_t* data, size_t size, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    dexi_check(size >= 1);
    const auto type = static_cast<CliIntercomMessageType>(data[0] >> 6);
    const size_t length = data[0] & 0x3F;
    dexi_check(size == length + 1);
    // Two bits can also hold 3, which is no message type.
    dexi_check(type < CliIntercomMessageTypeMAX);
    if (type == CliIntercomMessageTypeDisconnect) {
        post(bridge, CliIntercomInternalEventTypeProtocolDisconnect);
    } else if (type == CliIntercomMessageTypeData) {
        // Waits for room rather than dropping text. No queue event is needed, since the bridge's
        // loop watches the stream itself.
        dexi_stream_buffer_send(bridge->intercom_rx_stream, data + 1, length, DexiWaitForever);
    } else {
        post(bridge, CliIntercomInternalEventTypeProtocolSpawn);
    }
}

void on_intercom_status(const void* item, void* context) {
    if (*static_cast<const IntercomStatus*>(item) < IntercomStatusErrorSync) return;
    dexi_log_print_format(DexiLogLevelWarn, kTag, "Intercom lost sync, signaling death");
    post(static_cast<CliIntercom*>(context), CliIntercomInternalEventTypeIntercomDesync);
}

CliIntercom* cli_intercom_alloc() {
    auto* bridge = static_cast<CliIntercom*>(malloc(sizeof(CliIntercom)));
    bridge->msg_queue = dexi_message_queue_alloc(kMessageQueueLength, sizeof(CliIntercomInternalEvent));
    bridge->intercom_rx_stream = dexi_stream_buffer_alloc(kRxStreamSize, kRxStreamTriggerLevel);
    bridge->event_loop = dexi_event_loop_alloc();
    bridge->tx_data_available = dexi_semaphore_alloc(1, 0);
    dexi_event_loop_subscribe_message_queue(bridge->event_loop, bridge->msg_queue, DexiEventLoopEventIn, on_message,
                                            bridge);
    // Edge-triggered, so text left waiting behind a full pipe does not keep waking the loop;
    // on_pipe_space_freed takes over in that case.
    dexi_event_loop_subscribe_stream_buffer(bridge->event_loop, bridge->intercom_rx_stream,
                                            DexiEventLoopEventIn | DexiEventLoopEventFlagEdge, on_stream_data, bridge);
    return bridge;
}

// Hands the pipe to the bridge thread and waits for its verdict. It must not run on the bridge
// thread itself, which would then wait for a lock that only its own loop opens.
CliIntercomSpawnStatus request_spawn(CliIntercom* bridge, PipeSide* pipe, bool close_pipe_on_detach) {
    CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
    CliIntercomInternalEvent event{CliIntercomInternalEventTypeApiSpawn, dexi_api_lock_alloc_locked(), pipe, &status,
                                   close_pipe_on_detach};
    dexi_message_queue_put(bridge->msg_queue, &event, DexiWaitForever);
    dexi_api_lock_wait_unlock_and_free(event.lock);
    return status;
}

}  // namespace

int32_t cli_intercom_srv(void*) {
    CliIntercom* bridge = cli_intercom_alloc();
    auto* intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    bridge->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCli, on_intercom_rx, bridge);
    dexi_state_subscribe(intercom_get_state(intercom), on_intercom_status, bridge);
    // Published last, so a client that opens the record finds a bridge whose channel is already
    // open. Requests queued before the loop starts are handled once it runs.
    dexi_record_create(RECORD_CLI_INTERCOM, bridge);
    dexi_event_loop_run(bridge->event_loop);
    dexi_crash("CliIntercomSrv event loop ended");
}

CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe, bool close_pipe_on_detach) {
    dexi_check(cli_intercom != nullptr);
    dexi_check(pipe != nullptr);
    return request_spawn(cli_intercom, pipe, close_pipe_on_detach);
}

// The lock is opened by on_message when no session is attached, otherwise by disconnect. Like a
// spawn, this must not be called on the bridge thread.
void cli_intercom_join(CliIntercom* cli_intercom) {
    dexi_check(cli_intercom != nullptr);
    CliIntercomInternalEvent event{CliIntercomInternalEventTypeApiJoin, dexi_api_lock_alloc_locked(), nullptr, nullptr,
                                   false};
    dexi_message_queue_put(cli_intercom->msg_queue, &event, DexiWaitForever);
    dexi_api_lock_wait_unlock_and_free(event.lock);
}
