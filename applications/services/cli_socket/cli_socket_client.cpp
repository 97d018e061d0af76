// One console session: the session thread owns the transport side of a pipe whose other side is
// the shell's. Bytes from the peer pass the telnet filter (cli_socket_telnet.h) and move into the
// pipe in the TCP/IP thread, acknowledged to TCP only as the pipe takes them, so a fast sender is
// held back by the TCP window; bytes from the shell go out in batches of what TCP can take, one
// unacknowledged batch at a time.
#include <cstdlib>
#include <cstring>

#include "cli_socket_i.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "lwip/tcpip.h"
#include "network/network.h"

namespace {

// Splits a session between two threads: the session thread sleeps in its event loop, and work on
// the socket runs in the TCP/IP thread, either in a stack callback or as a posted job. Input goes
// from cli_socket_on_recv through pass_pending into the pipe; on_space_freed resumes it when the
// pipe was full. Output starts at on_data_arrived, goes through copy_to_peer and continues when
// cli_socket_on_sent raises its event. Both threads share the CliSocketClient, so tear_down first
// cuts the stack's callbacks loose and frees memory only afterwards.
struct Job {
    CliSocketClient* client;
    void (*job)(CliSocketClient* client);
};

void run_job(void* context) {
    auto* job = static_cast<Job*>(context);
    job->job(job->client);
    // The Job lies on the waiting thread's stack and may vanish as soon as this releases it, so
    // nothing may touch it afterwards.
    dexi_semaphore_release(job->client->tcpip_semaphore);
}

struct TelnetAnswers {
    CliSocketClient* client;
    bool queued;
};

// Telnet answers go straight to the peer, ahead of what the shell writes (TCP/IP thread).
void queue_telnet_answer(void* context, const uint8_t* bytes, size_t size) {
    auto* answers = static_cast<TelnetAnswers*>(context);
    tcp_pcb* socket = answers->client->socket;
    if (socket == nullptr) return;
    if (tcp_write(socket, bytes, u16_t(size), TCP_WRITE_FLAG_COPY) != ERR_OK) {
        // A peer that floods negotiation and reads nothing loses answers, and the log hears of it once.
        if (!answers->client->telnet_answer_dropped) {
            DEXI_LOG_W(CLI_SOCKET_CLIENT_TAG, "%s:%d reads no telnet answers; dropping them", answers->client->peer_text,
                       answers->client->peer_port);
        }
        answers->client->telnet_answer_dropped = true;
        return;
    }
    answers->queued = true;
}

// Passes pending received data into the pipe as far as it has room, and opens the TCP window by
// exactly what it took off the wire (TCP/IP thread). Telnet commands are answered and left out;
// what remains never outgrows the bytes taken, so it always fits the room measured before.
void pass_pending(CliSocketClient* client) {
    size_t passed = 0;
    TelnetAnswers answers{client, false};
    while (client->pending_data != nullptr && client->own_pipe != nullptr) {
        size_t room = pipe_spaces_available(client->own_pipe);
        size_t want = client->pending_data->tot_len;
        if (want > room) want = room;
        if (want > kCliSocketCopySize) want = kCliSocketCopySize;
        if (want == 0) break;
        uint8_t wire[kCliSocketCopySize];
        uint8_t chunk[kCliSocketCopySize];
        pbuf_copy_partial(client->pending_data, wire, u16_t(want), 0);
        const size_t data = cli_socket_telnet::filter_bytes(&client->telnet, wire, want, chunk, queue_telnet_answer, &answers);
        dexi_check(pipe_send(client->own_pipe, chunk, data) == data);
        passed += want;
        // Drops the bytes taken; buffers used up are freed, the rest stays pending.
        client->pending_data = client->pending_data->tot_len == want ? (pbuf_free(client->pending_data), nullptr)
                                                                     : pbuf_free_header(client->pending_data, u16_t(want));
    }
    client->pending_offset = 0;
    if (answers.queued && client->socket != nullptr) tcp_output(client->socket);
    while (passed > 0 && client->socket != nullptr) {
        u16_t step = passed > 0xFFFF ? 0xFFFF : u16_t(passed);
        tcp_recved(client->socket, step);
        passed -= step;
    }
}

void pass_pending_job(CliSocketClient* client) { pass_pending(client); }

// The peer went away (TCP/IP thread): a session thread that has no event flag yet finds the mark
// when it makes one.
void mark_peer_gone(CliSocketClient* client) {
    client->peer_gone = true;
    if (client->event_flag != nullptr) dexi_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
}

// The session's first job: bytes and a close that came before the thread ran are taken now.
void start_job(CliSocketClient* client) {
    pass_pending(client);
    if (client->peer_gone) dexi_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
}

// Sends what the shell wrote, as much as TCP can take now (TCP/IP thread).
void copy_to_peer(CliSocketClient* client, bool ignore_marker) {
    if (client->socket == nullptr) {
        DEXI_LOG_E(CLI_SOCKET_CLIENT_TAG, "Socket is null, not copying sh->cl");
        return;
    }
    // In CLOSE_WAIT the peer has ended only its own sending direction and can still receive
    // output.
    if (client->socket->state != ESTABLISHED && client->socket->state != CLOSE_WAIT) {
        DEXI_LOG_E(CLI_SOCKET_CLIENT_TAG, "%s:%d not established: %d", client->peer_text, client->peer_port,
                   client->socket->state);
        return;
    }
    size_t space = tcp_sndbuf(client->socket);
    if (space > 65535) space = 65535;
    size_t waiting = pipe_bytes_available(client->own_pipe);
    size_t n = space < waiting ? space : waiting;
    // Leaves before the marker is set; a marker without bytes behind it would wait for an
    // acknowledgement that nothing triggers.
    if (n == 0) return;
    // The semaphore is used the other way round: releasing it sets the marker, and since its
    // maximum is 1, a second release fails while the marker stands. The bytes then stay in the
    // pipe until on_session_event clears it.
    if (!ignore_marker && dexi_semaphore_release(client->tx_semaphore) != DexiStatusOk) return;  // a batch is in flight
    size_t left = n;
    while (left > 0) {
        size_t chunk = left < kCliSocketCopySize ? left : kCliSocketCopySize;
        // Bytes leave this side of the pipe only here, so the n bytes counted above must still be
        // there.
        dexi_check(pipe_receive(client->own_pipe, client->copy_buf, chunk) == chunk);
        left -= chunk;
        // TCP has to take a copy because the next round overwrites copy_buf.
        u8_t flags = TCP_WRITE_FLAG_COPY;
        // MORE tells TCP that further data follows, so it does not set the push flag yet. For n =
        // 600 the chunks are 256, 256 and 88; the last carries MORE only if the pipe held more
        // than 600.
        if (left > 0 || waiting > n) flags |= TCP_WRITE_FLAG_MORE;
        if (tcp_write(client->socket, client->copy_buf, u16_t(chunk), flags) != ERR_OK) {
            DEXI_LOG_E(CLI_SOCKET_CLIENT_TAG, "tcp_write error");
            break;
        }
    }
    err_t error = tcp_output(client->socket);
    if (error != ERR_OK) DEXI_LOG_W(CLI_SOCKET_CLIENT_TAG, "tcp_output error: %d (data still queued)", error);
}

void copy_job(CliSocketClient* client) { copy_to_peer(client, false); }

void teardown_job(CliSocketClient* client) {
    if (client->pending_data != nullptr) pbuf_free(client->pending_data);
    client->pending_data = nullptr;
    if (client->socket == nullptr) return;
    // What the shell wrote last still goes out before the close.
    if (client->own_pipe != nullptr && pipe_bytes_available(client->own_pipe) > 0) copy_to_peer(client, true);
    // The control block can outlive the client while TCP finishes the close, so it must not keep a
    // pointer or callbacks into memory that tear_down frees.
    tcp_arg(client->socket, nullptr);
    tcp_recv(client->socket, nullptr);
    tcp_sent(client->socket, nullptr);
    tcp_err(client->socket, nullptr);
    err_t error = tcp_close(client->socket);
    if (error != ERR_OK) {
        DEXI_LOG_W(CLI_SOCKET_CLIENT_TAG, "tcp_close failed with err %d, aborting", error);
        // A failed close leaves the control block alive, and aborting releases it. The error
        // callback was removed above, so the abort does not re-enter cli_socket_on_error.
        tcp_abort(client->socket);
    }
    client->socket = nullptr;
}

void on_data_arrived(PipeSide*, void* context) {
    cli_socket_run_in_tcpip(static_cast<CliSocketClient*>(context), copy_job);
}

// Resumes input that pass_pending had to leave behind; with nothing pending it saves the round
// trip to the TCP/IP thread.
void on_space_freed(PipeSide*, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if (client->pending_data != nullptr) cli_socket_run_in_tcpip(client, pass_pending_job);
}

void on_pipe_broken(PipeSide*, void* context) {
    dexi_event_flag_set(static_cast<CliSocketClient*>(context)->event_flag, CliSocketClientEventShellExit);
}

void on_session_event(DexiEventFlag* flag, void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    // Several events can arrive together: a value of 3 means acknowledged and disconnected, and
    // both branches below then run.
    uint32_t events = dexi_event_flag_clear(flag, CliSocketClientEventTcpTxDone | CliSocketClientEventDisconnected |
                                                      CliSocketClientEventShellExit);
    // The marker may be absent, since text written by the access gate is acknowledged too but
    // never sets it. Hence the acquire does not wait and its result is ignored.
    if (events & CliSocketClientEventTcpTxDone) {
        (void)dexi_semaphore_acquire(client->tx_semaphore, 0);
        // Output that arrived during the last batch was turned away by the marker, so it has to be
        // fetched here.
        if (pipe_bytes_available(client->own_pipe) > 0) cli_socket_run_in_tcpip(client, copy_job);
    }
    // Both ways of ending meet here. The callbacks that post jobs go first, and output still in
    // the pipe is left to teardown_job.
    if (events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        pipe_set_data_arrived_callback(client->own_pipe, nullptr, static_cast<DexiEventLoopEvent>(0));
        pipe_set_space_freed_callback(client->own_pipe, nullptr, static_cast<DexiEventLoopEvent>(0));
        dexi_event_loop_stop(client->event_loop);
    }
}

void set_up(CliSocketClient* client) {
    client->event_loop = dexi_event_loop_alloc();
    client->event_flag = dexi_event_flag_alloc();
    dexi_event_loop_subscribe_event_flag(client->event_loop, client->event_flag,
                                         static_cast<DexiEventLoopEvent>(DexiEventLoopEventIn | DexiEventLoopEventFlagEdge),
                                         on_session_event, client);
    client->tcpip_semaphore = dexi_semaphore_alloc(1, 0);
    client->tx_semaphore = dexi_semaphore_alloc(1, 0);
    PipeSideBundle bundle{};
    pipe_alloc(&bundle, kCliSocketPipeSize, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    cli_socket_run_in_tcpip(client, start_job);
}

void attach_pipe(CliSocketClient* client) {
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    // The callbacks cast this context to the client, so it is set before they are installed.
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, on_data_arrived, DexiEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, on_space_freed, DexiEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_pipe, on_pipe_broken, DexiEventLoopEventFlagEdge);
}

void tear_down(CliSocketClient* client) {
    // Has to come first: once this job returns, the stack no longer refers to the client.
    cli_socket_run_in_tcpip(client, teardown_job);
    pipe_detach_from_event_loop(client->own_pipe);
    // Freed before the join, so that a shell still running after a disconnect finds its pipe
    // broken and can end.
    pipe_free(client->own_pipe);
    // Without a shell the gate refused the peer: the record was never opened, and nobody else
    // frees the shell's side of the pipe.
    if (client->shell != nullptr) {
        cli_shell_join(client->shell);
        cli_shell_free(client->shell);
        dexi_record_close(RECORD_CLI);
    } else {
        pipe_free(client->shell_pipe);
    }
    dexi_semaphore_free(client->tcpip_semaphore);
    dexi_semaphore_free(client->tx_semaphore);
    dexi_event_loop_unsubscribe(client->event_loop, client->event_flag);
    dexi_event_flag_free(client->event_flag);
    dexi_event_loop_free(client->event_loop);
    free(client);
    // Lowered last, so a session keeps its place under the cap until its resources are released.
    cli_socket_sessions--;
}

}  // namespace

// Must not be called from the TCP/IP thread, which would wait for a job only it can run. There is
// one semaphore per client, so only the session thread posts, one job at a time.
void cli_socket_run_in_tcpip(CliSocketClient* client, void (*job)(CliSocketClient* client)) {
    Job posted{client, job};
    dexi_check(tcpip_callback(run_job, &posted) == ERR_OK);
    dexi_check(dexi_semaphore_acquire(client->tcpip_semaphore, DexiWaitForever) == DexiStatusOk);
}

err_t cli_socket_on_recv(void* arg, tcp_pcb*, pbuf* p, err_t err) {
    auto* client = static_cast<CliSocketClient*>(arg);
    if (err != ERR_OK) {
        if (p != nullptr) pbuf_free(p);
        return ERR_OK;
    }
    if (p == nullptr) {
        mark_peer_gone(client);
        return ERR_OK;
    }
    if (client->pending_data != nullptr) {
        pbuf_cat(client->pending_data, p);
    } else {
        client->pending_data = p;
        client->pending_offset = 0;
    }
    pass_pending(client);
    return ERR_OK;
}

err_t cli_socket_on_sent(void* arg, tcp_pcb*, u16_t) {
    auto* client = static_cast<CliSocketClient*>(arg);
    if (client->event_flag != nullptr) dexi_event_flag_set(client->event_flag, CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

void cli_socket_on_error(void* arg, err_t) {
    auto* client = static_cast<CliSocketClient*>(arg);
    // The stack has freed the control block already.
    client->socket = nullptr;
    mark_peer_gone(client);
}

int32_t cli_socket_client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    network_init_current_thread();
    set_up(client);
    attach_pipe(client);
    if (cli_socket_gate(client)) {
        client->main_registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
        client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_pipe, client->main_registry, nullptr);
        cli_shell_free_pipe_on_exit(client->shell);
        if (client->key_line_ended_with_cr) cli_shell_continue_after_cr(client->shell);
        cli_shell_start(client->shell);
        DEXI_LOG_D(CLI_SOCKET_CLIENT_TAG, "Started for %s:%d", client->peer_text, client->peer_port);
        dexi_event_loop_run(client->event_loop);
        DEXI_LOG_D(CLI_SOCKET_CLIENT_TAG, "Stopped for %s:%d", client->socket != nullptr ? client->peer_text : "NULL",
                   client->socket != nullptr ? client->peer_port : 0);
    }
    tear_down(client);
    network_deinit_current_thread();
    return 0;
}
