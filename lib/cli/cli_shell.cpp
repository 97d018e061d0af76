// The shell session: its thread, event loop, key dispatch, command execution, notifications and
// the built-in commands. Everything but the API queue belongs to the shell thread. While a command
// runs in its own thread the shell waits for it and leaves the pipe to it, so the command reads
// the keys typed meanwhile (Ctrl+C included).
#include "cli/cli_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_shell_i.h"
#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"

// Runs one interactive command session over a pipe. cli_shell_thread sets the session up, prints
// the banner and prompt, stays in the event loop until something stops it, and then takes
// everything down. In the loop, received bytes pass through the ANSI parser, and each finished key
// is offered first to the completion list and then to the line editor. cli_shell_execute_command
// splits a command line, looks the name up in two registries and runs what it finds. Other threads
// reach the session only through a message queue, and each caller waits until its request is
// unlocked.
#define TAG "CliShell"

namespace {

constexpr const char* kNotificationTitle = "notification";
// The loader is asked to keep its application steady while a command runs.
constexpr const char* kRecordLoader = "loader";
constexpr const char* kHelpDocumentation =
    "Tab completes a command name; Up and Down go through the history.";

// The text is borrowed, not copied: it stays valid because the caller blocks on the lock until the
// shell is done with it. The shell side only unlocks; the caller frees the lock.
struct CliShellRequest {
    const char* text;
    DexiApiLock lock;
};

// ---- Key input ---------------------------------------------------------------------------------

void dispatch_key(CliShell* shell, CliKeyCombo combo) {
    // The completion list returns true when it has used the key up, so an Enter that picks a name
    // does not also run the line.
    if(cli_shell_completions_handle_key(shell->completions, combo)) return;
    cli_shell_line_handle_key(shell->line, combo);
}

// A script with bare line feeds runs as typed with Enter; the line feed of a CR LF pair is
// dropped, so it does not run an empty line.
bool normalise_line_end(CliShell* shell, CliAnsiParserResult* parsed) {
    if(!parsed->is_done || parsed->result.modifiers != CliModKeyNo) return true;
    const bool after_cr = shell->last_byte_was_cr;
    // The raw key is stored before a line feed is rewritten below, so a converted line feed does
    // not count as a carriage return. CR LF gives one Enter, while LF LF gives two.
    shell->last_byte_was_cr = parsed->result.key == CliKeyCR;
    if(parsed->result.key != CliKeyLF) return true;
    if(after_cr) return false;
    parsed->result.key = CliKeyCR;
    return true;
}

void on_data_arrived(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // One byte per call: a command started by this byte must find the bytes after it.
    char byte = 0;
    if(pipe_receive(pipe, &byte, 1) != 1) return;
    // Each byte restarts the timer, so it measures the silence since the last one. A lone Esc
    // sends the same byte that begins an arrow key sequence, and only this silence tells them
    // apart.
    dexi_event_loop_timer_start(shell->ansi_parsing_timer,
                                dexi_ms_to_ticks(kCliAnsiParsingTimeoutMs));
    CliAnsiParserResult parsed = cli_ansi_parser_feed(shell->ansi_parser, byte);
    if(parsed.is_done && normalise_line_end(shell, &parsed)) dispatch_key(shell, parsed.result);
    fflush(stdout);
}

void on_parsing_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    const CliAnsiParserResult parsed = cli_ansi_parser_feed_timeout(shell->ansi_parser);
    if(parsed.is_done) dispatch_key(shell, parsed.result);
    fflush(stdout);
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // What the peer sent before it went is still served.
    if(pipe_bytes_available(pipe) == 0) dexi_event_loop_stop(shell->event_loop);
}

// Used at session start and again after each command that ran in its own thread, because the pipe
// was detached for that command.
void attach_pipe(CliShell* shell) {
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, static_cast<DexiEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<DexiEventLoopEvent>(0));
}

// ---- Notifications -----------------------------------------------------------------------------

void print_notification(CliShell* shell, const char* text) {
    const char* title = shell->prompt != nullptr ? shell->prompt : kNotificationTitle;
    // Moving to column 1 lets the notification overwrite the line being edited, which is drawn
    // again further down.
    printf("\033[1G");
    const char* line = text;
    while(true) {
        const char* end = strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        // The precision stops the output at the line feed. The reset after the text ends a colour
        // the text may have set, and the erase removes what is left of a longer edited line.
        printf("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", title, static_cast<int>(length), line);
        if(end == nullptr) break;
        // "a\nb" gives two titled lines, and a text that ends in a line feed gives a last titled
        // line with nothing after the title.
        line = end + 1;
    }
    // The line must be redrawn before the list, since the list is placed relative to it.
    cli_shell_line_redraw(shell->line);
    cli_shell_completions_redraw(shell->completions);
    fflush(stdout);
}

void on_api_request(DexiMessageQueue* queue, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliShellRequest request{};
    if(dexi_message_queue_get(queue, &request, 0) != DexiStatusOk) return;
    print_notification(shell, request.text);
    // Unlock only after printing: from here on the caller may return and its text may be gone.
    dexi_api_lock_unlock(request.lock);
}

// Callers that came too late are let go without their text shown.
void release_pending_requests(CliShell* shell) {
    // Cleared before the queue is drained, so callers still trying to queue a request give up
    // instead of refilling it.
    shell->accepting_requests = false;
    CliShellRequest request{};
    while(dexi_message_queue_get(shell->api_queue, &request, 0) == DexiStatusOk) {
        dexi_api_lock_unlock(request.lock);
    }
}

// ---- Commands ----------------------------------------------------------------------------------

struct CommandRun {
    // Lives on the stack of run_in_own_thread, which joins the thread before returning, so the
    // pointer handed to command_thread stays valid.
    CliRegistryCommand command;
    PipeSide* pipe;
    DexiString* args;
};

int32_t command_thread(void* context) {
    auto* run = static_cast<CommandRun*>(context);
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    // Output still buffered must go out before the thread ends.
    fflush(stdout);
    return 0;
}

bool find_command(CliShell* shell, const char* name, CliRegistryCommand* command) {
    // The main registry comes first, so a command there hides a built-in of the same name. The
    // entry is copied out, so no registry lock is held while the command runs.
    for(CliRegistry* registry : shell->registries) {
        if(cli_registry_get_command(registry, name, command)) return true;
    }
    return false;
}

void run_in_own_thread(CliShell* shell, const char* name, const CliRegistryCommand& command,
                       DexiString* args) {
    // The shell's own pending output has to reach the peer before anything the command prints.
    fflush(stdout);
    // While attached, on_data_arrived would take bytes meant for the command.
    pipe_detach_from_event_loop(shell->pipe);
    CommandRun run{command, shell->pipe, args};
    DexiThread* thread = dexi_thread_alloc_ex(name, static_cast<uint32_t>(command.stack_depth),
                                              command_thread, &run);
    dexi_thread_start(thread);
    dexi_thread_join(thread);
    dexi_thread_free(thread);
    attach_pipe(shell);
}

void run_command(CliShell* shell, const char* name, const CliRegistryCommand& command,
                 DexiString* args) {
    // The zero timeout makes a second instance fail at once with a message rather than wait.
    // Nothing else has been taken yet, so this path can simply return.
    if(command.run_semaphore != nullptr &&
       dexi_semaphore_acquire(command.run_semaphore, 0) != DexiStatusOk) {
        printf("\033[31mcommand `%s` can only be run once, try closing other instances of the CLI "
               "shell\033[0m",
               name);
        return;
    }
    // The result is kept so that close matches open, even if the record first appears while the
    // command runs.
    const bool loader_held = dexi_record_exists(kRecordLoader);
    if(loader_held) dexi_record_open(kRecordLoader);
    if(command.flags & CliCommandFlagUseShellThread) {
        command.execute_callback(shell->pipe, args, command.context);
    } else {
        run_in_own_thread(shell, name, command, args);
    }
    if(loader_held) dexi_record_close(kRecordLoader);
    if(command.run_semaphore != nullptr) dexi_semaphore_release(command.run_semaphore);
}

// ---- Built-in commands -------------------------------------------------------------------------

void print_names(CliRegistry* registry, CliRegistry* skip, size_t* printed) {
    // Held for the whole loop, because the tree and the names in it may be read only under the
    // lock.
    cli_registry_lock(registry);
    const CliCommandTree* tree = cli_registry_get_commands(registry);
    for(size_t index = 0; index < cli_command_tree_size(tree); index++) {
        const char* name = cli_command_tree_get_name(tree, index);
        CliRegistryCommand shadowing{};
        // A name also found in `skip` is left out: it was already listed, and that entry is the
        // one that would run.
        if(skip != nullptr && cli_registry_get_command(skip, name, &shadowing)) continue;
        printf("%-*s", kCliShellCompletionColumnWidth, name);
        // The counter continues across both registries, so the built-ins fill up the last row.
        // With 4 columns and 3 names printed, the next name completes the row and breaks it.
        if(++*printed % kCliShellCompletionColumns == 0) printf("\r\n");
    }
    cli_registry_unlock(registry);
}

void command_help(PipeSide*, DexiString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    size_t printed = 0;
    print_names(shell->registries[0], nullptr, &printed);
    print_names(shell->registries[1], shell->registries[0], &printed);
    // Only a partly filled row needs ending here; a full one was already ended by print_names.
    if(printed % kCliShellCompletionColumns != 0) printf("\r\n");
    printf("\033[0m\r\n%s", kHelpDocumentation);
}

void command_exit(PipeSide*, DexiString*, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    shell->line->about_to_exit = true;
    // The loop returns to cli_shell_thread, which then does the tear-down; nothing may be freed
    // here, as this runs inside the loop.
    dexi_event_loop_stop(shell->event_loop);
}

CliRegistry* builtin_registry_alloc(CliShell* shell) {
    CliRegistry* registry = cli_registry_alloc();
    // These commands use the shell's own state and its event loop, so they must run in the shell's
    // thread.
    const CliCommandFlag flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(registry, "help", flags, command_help, shell);
    cli_registry_add_command(registry, "?", flags, command_help, shell);
    cli_registry_add_command(registry, "exit", flags, command_exit, shell);
    return registry;
}

// ---- Thread ------------------------------------------------------------------------------------

void session_set_up(CliShell* shell) {
    // The order matters: completions need the registries and the line, and the timer needs the
    // event loop.
    shell->registries[1] = builtin_registry_alloc(shell);
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell->registries, shell, shell->line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = dexi_event_loop_alloc();
    shell->ansi_parsing_timer = dexi_event_loop_timer_alloc(shell->event_loop, on_parsing_timeout,
                                                            DexiEventLoopTimerTypeOnce, shell);
    dexi_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue,
                                            DexiEventLoopEventIn, on_api_request, shell);
    // Set only after the queue is subscribed, so an accepted request has a loop to serve it. Until
    // then, callers return without their text being shown.
    shell->accepting_requests = true;
    attach_pipe(shell);
    pipe_install_as_stdio(shell->pipe);
}

void session_tear_down(CliShell* shell) {
    release_pending_requests(shell);
    fflush(stdout);
    dexi_thread_set_stdout_callback(nullptr, nullptr);
    dexi_thread_set_stdin_callback(nullptr, nullptr);
    pipe_detach_from_event_loop(shell->pipe);
    dexi_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    dexi_event_loop_timer_free(shell->ansi_parsing_timer);
    dexi_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    cli_registry_free(shell->registries[1]);
    shell->registries[1] = nullptr;
    // Either way the peer hears that the session is over; a side that is kept still holds the
    // input the shell did not read, for the owner to take.
    if(shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    } else if(!shell->nested) {
        pipe_close(shell->pipe);
    }
}

int32_t cli_shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // With the peer already gone there is no session to set up, but a promise to free the pipe is
    // still kept.
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        if(shell->free_pipe_on_exit) {
            pipe_free(shell->pipe);
            shell->pipe = nullptr;
        }
        return 0;
    }
    session_set_up(shell);
    DEXI_LOG_D(TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_print_prompt(shell);
    fflush(stdout);
    dexi_event_loop_run(shell->event_loop);
    DEXI_LOG_D(TAG, "Stopped");
    session_tear_down(shell);
    return 0;
}

}  // namespace

// ---- Inside the shell --------------------------------------------------------------------------

void cli_shell_print_prompt_text(CliShell* shell) {
    printf("%s>: ", shell->prompt != nullptr ? shell->prompt : "");
}

size_t cli_shell_prompt_width(CliShell* shell) {
    // Must match what cli_shell_print_prompt_text prints: the prompt "dev" gives 3 + 3 = 6.
    return (shell->prompt != nullptr ? strlen(shell->prompt) : 0) + strlen(">: ");
}

void cli_shell_print_prompt(CliShell* shell) {
    // Command output need not end with a line break, so the prompt starts a row of its own.
    printf("\r\n");
    cli_shell_print_prompt_text(shell);
}

void cli_shell_execute_command(CliShell* shell, DexiString* command) {
    DexiString* name = dexi_string_alloc_set(command);
    DexiString* args = dexi_string_alloc();
    // "log debug" has its space at 3, which gives the name "log" and arguments from 4 on, "debug".
    // Further spaces stay in the arguments.
    const size_t space = dexi_string_search_char(command, ' ', 0);
    if(space != DEXI_STRING_FAILURE) {
        dexi_string_left(name, space);
        dexi_string_set_n(args, command, space + 1, dexi_string_size(command));
    }
    CliRegistryCommand found{};
    if(find_command(shell, dexi_string_get_cstr(name), &found)) {
        run_command(shell, dexi_string_get_cstr(name), found, args);
    } else {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m", dexi_string_get_cstr(name));
    }
    // The arguments belong to this function: a command may change the string but must not free it.
    dexi_string_free(args);
    dexi_string_free(name);
}

// ---- Public ------------------------------------------------------------------------------------

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe,
                          CliRegistry* main_registry, const CliCommandExternalConfig* ext_config) {
    dexi_check(motd);
    dexi_check(pipe);
    dexi_check(main_registry);
    auto* shell = static_cast<CliShell*>(malloc(sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[0] = main_registry;
    shell->ext_config = ext_config;
    // The queue is created here rather than by the thread, so it outlives the session and can
    // still be drained in cli_shell_free.
    shell->api_queue = dexi_message_queue_alloc(kCliShellApiQueueLength, sizeof(CliShellRequest));
    shell->thread = dexi_thread_alloc_ex("CliShell", kCliShellStackSize, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    dexi_check(shell);
    // Holds before the start and after the join, so the thread cannot be using what is freed
    // below.
    dexi_check(dexi_thread_get_state(shell->thread) == DexiThreadStateStopped);
    dexi_thread_free(shell->thread);
    release_pending_requests(shell);
    dexi_message_queue_free(shell->api_queue);
    free(shell->prompt);
    free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    dexi_check(shell);
    dexi_check(dexi_thread_get_state(shell->thread) == DexiThreadStateStopped);
    free(shell->prompt);
    // The shell keeps its own copy, so the caller's buffer may go away; null removes the prompt.
    shell->prompt = prompt != nullptr ? strdup(prompt) : nullptr;
}

void cli_shell_set_nested(CliShell* shell) {
    dexi_check(shell);
    dexi_check(dexi_thread_get_state(shell->thread) == DexiThreadStateStopped);
    shell->nested = true;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    dexi_check(shell);
    dexi_check(dexi_thread_get_state(shell->thread) == DexiThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_continue_after_cr(CliShell* shell) {
    dexi_check(shell);
    dexi_check(dexi_thread_get_state(shell->thread) == DexiThreadStateStopped);
    shell->last_byte_was_cr = true;
}

void cli_shell_start(CliShell* shell) {
    dexi_check(shell);
    dexi_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    dexi_check(shell);
    dexi_thread_join(shell->thread);
}

void cli_shell_notification_print(CliShell* shell, const char* text) {
    dexi_check(shell);
    dexi_check(text);
    // The shell's thread would wait here for a request that only it can serve.
    dexi_check(dexi_thread_get_current() != shell->thread);
    CliShellRequest request{text, dexi_api_lock_alloc_locked()};
    // A shell that ends meanwhile lets queued callers go; one that has ended takes no more.
    while(true) {
        if(!shell->accepting_requests) {
            dexi_api_lock_free(request.lock);
            return;
        }
        // The wait is limited so that, with a full queue, the flag above is read again instead of
        // blocking on a session that has ended.
        if(dexi_message_queue_put(shell->api_queue, &request,
                                  dexi_ms_to_ticks(kPipeStateCheckPeriodMs)) == DexiStatusOk) {
            break;
        }
    }
    dexi_api_lock_wait_unlock_and_free(request.lock);
}
