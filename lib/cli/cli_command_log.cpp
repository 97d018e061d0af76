// "log": follows the log in the session. The log calls its outputs while it holds the log lock,
// in whatever thread logs; a session whose reader stalls must not stall those threads, so the
// output here never waits: a line that does not fit in the pipe is dropped and counted, and a
// marker with the count goes into the stream as soon as there is room for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "cli/cli_commands.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/mutex.h"

namespace {

constexpr uint32_t kLogPollMs = 100;
constexpr const char* kLevelNames[] = {"error", "warn", "info", "default", "debug", "trace", "none"};

struct LogSession {
    PipeSide* pipe;
    // Keeps the output of one logging thread and the marker from the command thread apart.
    DexiMutex* mutex;
    size_t dropped;
};

// Sends only what fits at once, whole; false when it did not fit.
bool send_whole_or_nothing(PipeSide* pipe, const void* data, size_t size) {
    if(pipe_spaces_available(pipe) < size) return false;
    pipe_send(pipe, data, size);
    return true;
}

// Under the session mutex.
bool flush_dropped_marker(LogSession* session) {
    if(session->dropped == 0) return true;
    char marker[64];
    const int length = snprintf(marker, sizeof(marker), "\r\n[%zu bytes of log dropped]\r\n",
                                session->dropped);
    if(!send_whole_or_nothing(session->pipe, marker, static_cast<size_t>(length))) return false;
    session->dropped = 0;
    return true;
}

void log_to_session(const uint8_t* data, size_t size, void* context) {
    auto* session = static_cast<LogSession*>(context);
    if(dexi_kernel_is_irq_or_masked() || dexi_mutex_acquire(session->mutex, 0) != DexiStatusOk) {
        session->dropped += size;
        return;
    }
    if(!flush_dropped_marker(session) || !send_whole_or_nothing(session->pipe, data, size)) {
        session->dropped += size;
    }
    dexi_mutex_release(session->mutex);
}

void print_help() {
    printf("<log> — start logging using the current level from the system settings\r\n");
    for(const char* name : kLevelNames) {
        printf("<log %s> — start logging using %s level\r\n", name, name);
    }
}

const char* level_name(DexiLogLevel level) {
    const char* name = "unknown";
    dexi_log_level_to_string(level, &name);
    return name;
}

}  // namespace

void cli_command_log(PipeSide* pipe, DexiString* args, void*) {
    const DexiLogLevel previous_level = dexi_log_get_level();
    bool level_changed = false;
    if(!dexi_string_empty(args)) {
        DexiLogLevel level = DexiLogLevelDefault;
        if(!dexi_log_level_from_string(dexi_string_get_cstr(args), &level)) {
            print_help();
            return;
        }
        dexi_log_set_level(level);
        level_changed = true;
    }

    printf("Current log level: %s\r\n", level_name(dexi_log_get_level()));
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);
    // From here on other threads write into the pipe, so this thread prints nothing more.
    LogSession session{pipe, dexi_mutex_alloc(DexiMutexTypeNormal), 0};
    const DexiLogHandler handler{log_to_session, &session};
    dexi_log_add_handler(handler);

    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        dexi_delay_ms(kLogPollMs);
        DexiMutexLock lock(session.mutex);
        flush_dropped_marker(&session);
    }

    dexi_log_remove_handler(handler);
    dexi_mutex_free(session.mutex);
    if(level_changed) dexi_log_set_level(previous_level);
}
