// The shell on the board's console port: one thread ("CliConsole") owns the transport side of a
// pipe, moves received bytes into it as the shell makes room and sends the shell's output to the
// port. A session that ends ("exit", Ctrl+D) is followed by a fresh one, as the port stays, and
// what was typed after the end is the new session's input.
#include "cli/cli_console.h"

#include <cstdlib>

#include "cli/cli.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "dexi/core/thread.h"
#include "dexi_hal/console.h"

#define TAG "CliConsole"

namespace {

constexpr uint32_t kConsoleStackSize = 2048;
constexpr size_t kConsolePipeSize = 1024;
constexpr size_t kConsoleChunkSize = 128;

struct CliConsole {
    DexiEventLoop* loop;
    DexiSemaphore* input_ready;
    PipeSide* own_pipe;
    // Input the last session had received but not read when it ended (kConsolePipeSize bytes).
    uint8_t* carried;
    size_t carried_size;
};

void on_rx_interrupt(void* context) {
    // Released from the interrupt; a count already at its maximum means the thread knows.
    (void)dexi_semaphore_release(static_cast<CliConsole*>(context)->input_ready);
}

// Moves waiting input into the pipe as far as it has room; the rest waits for space freed. While
// the pipe is full the port is told so (a command may be running that reads only now and then).
void pump_input(CliConsole* console) {
    uint8_t chunk[kConsoleChunkSize];
    while(true) {
        size_t room = pipe_spaces_available(console->own_pipe);
        if(room == 0) {
            dexi_hal_console_set_accepting(false);
            return;
        }
        if(room > sizeof(chunk)) room = sizeof(chunk);
        const size_t received = dexi_hal_console_rx(chunk, room);
        if(received == 0) {
            dexi_hal_console_set_accepting(true);
            return;
        }
        pipe_send(console->own_pipe, chunk, received);
    }
}

void on_input_ready(DexiSemaphore* semaphore, void* context) {
    (void)dexi_semaphore_acquire(semaphore, 0);
    pump_input(static_cast<CliConsole*>(context));
}

void on_space_freed(PipeSide*, void* context) {
    pump_input(static_cast<CliConsole*>(context));
}

void on_output(PipeSide* pipe, void*) {
    uint8_t chunk[kConsoleChunkSize];
    size_t received = 0;
    while((received = pipe_bytes_available(pipe)) > 0) {
        if(received > sizeof(chunk)) received = sizeof(chunk);
        received = pipe_receive(pipe, chunk, received);
        dexi_hal_console_tx(chunk, received);
    }
}

void on_shell_ended(PipeSide* pipe, void* context) {
    // Output the shell wrote last goes out before the session is closed.
    on_output(pipe, context);
    dexi_event_loop_stop(static_cast<CliConsole*>(context)->loop);
}

void run_session(CliConsole* console, CliRegistry* registry) {
    PipeSideBundle bundle{};
    pipe_alloc(&bundle, kConsolePipeSize, 1);
    console->own_pipe = bundle.alices_side;
    pipe_attach_to_event_loop(console->own_pipe, console->loop);
    pipe_set_callback_context(console->own_pipe, console);
    pipe_set_data_arrived_callback(console->own_pipe, on_output, DexiEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(console->own_pipe, on_space_freed, DexiEventLoopEventFlagEdge);
    pipe_set_broken_callback(console->own_pipe, on_shell_ended, static_cast<DexiEventLoopEvent>(0));

    // The shell keeps its side when it ends, so the bytes after "exit" can be taken from it.
    CliShell* shell = cli_shell_alloc(cli_main_motd, nullptr, bundle.bobs_side, registry, nullptr);
    cli_shell_start(shell);
    pipe_send(console->own_pipe, console->carried, console->carried_size);
    console->carried_size = 0;
    pump_input(console);
    dexi_event_loop_run(console->loop);

    pipe_detach_from_event_loop(console->own_pipe);
    pipe_free(console->own_pipe);
    console->own_pipe = nullptr;
    cli_shell_join(shell);
    cli_shell_free(shell);
    console->carried_size = pipe_receive(bundle.bobs_side, console->carried, pipe_bytes_available(bundle.bobs_side));
    pipe_free(bundle.bobs_side);
}

int32_t cli_console_thread(void*) {
    CliConsole console{};
    console.loop = dexi_event_loop_alloc();
    console.input_ready = dexi_semaphore_alloc(1, 0);
    console.carried = static_cast<uint8_t*>(malloc(kConsolePipeSize));
    dexi_event_loop_subscribe_semaphore(console.loop, console.input_ready, DexiEventLoopEventIn,
                                        on_input_ready, &console);
    auto* registry = static_cast<CliRegistry*>(dexi_record_open(RECORD_CLI));
    dexi_hal_console_init(on_rx_interrupt, &console);
    DEXI_LOG_I(TAG, "Started");
    while(true) run_session(&console, registry);
}

}  // namespace

void cli_console_start(void) {
    if(!dexi_hal_console_is_present()) return;
    DexiThread* thread =
        dexi_thread_alloc_service("CliConsole", kConsoleStackSize, cli_console_thread, nullptr);
    dexi_thread_start(thread);
}
