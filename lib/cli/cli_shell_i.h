// Inside the shell: the session record and its two key-handling components, the completion list
// and the line editor. Everything here is touched only by the shell's own thread, except the API
// queue.
#pragma once

#include <cstddef>

#include "cli/cli_ansi.h"
#include "cli/cli_registry.h"
#include "cli/cli_shell.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/string.h"
#include "dexi/core/thread.h"

constexpr size_t kCliShellHistorySize = 10;
// Bounds on what a peer's typing can make the shell hold: the edited line, and the older history
// entries together (the newest is always kept).
constexpr size_t kCliShellLineMax = 16384;
constexpr size_t kCliShellHistoryBytesMax = 16384;
constexpr size_t kCliShellRegistryCount = 2;
constexpr size_t kCliShellStackSize = 4096;
constexpr uint32_t kCliShellApiQueueLength = 4;
constexpr size_t kCliShellCompletionColumns = 3;
constexpr int kCliShellCompletionColumnWidth = 30;

typedef struct CliShellLine CliShellLine;
typedef struct CliShellCompletions CliShellCompletions;

struct CliShellLine {
    size_t history_position;  // 0: the line being edited
    size_t line_position;     // cursor, in bytes
    DexiString* history[kCliShellHistorySize];
    size_t history_entries;
    CliShell* shell;
    bool about_to_exit;
    bool too_long;  // characters beyond kCliShellLineMax were refused: Enter runs nothing
};

struct CliShellCompletions {
    CliRegistry** registries;
    CliShell* shell;
    CliShellLine* line;
    DexiString** variants;
    size_t variant_count;
    size_t selected;
    bool is_displaying;
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    bool nested;  // runs inside a command of another shell on the same pipe: leaves it open at the end
    CliRegistry* registries[kCliShellRegistryCount];  // the main one first
    const CliCommandExternalConfig* ext_config;
    DexiThread* thread;
    char* prompt;
    DexiMessageQueue* api_queue;
    DexiEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    DexiEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
    bool accepting_requests;
    bool last_byte_was_cr;
};

// ---- Shell (cli_shell.cpp) ---------------------------------------------------------------------

// "<prompt>>: " without the line break.
void cli_shell_print_prompt_text(CliShell* shell);
// Visible width of the prompt text.
size_t cli_shell_prompt_width(CliShell* shell);
// Prints "\r\n" and the prompt.
void cli_shell_print_prompt(CliShell* shell);
// Runs "name args" from the registries.
void cli_shell_execute_command(CliShell* shell, DexiString* command);

// ---- Line editor (cli_shell_line.cpp) ----------------------------------------------------------

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);
// True when the key was consumed (the line editor consumes every key).
bool cli_shell_line_handle_key(CliShellLine* line, CliKeyCombo combo);
// The line on screen (an entry of the history while browsing it).
const DexiString* cli_shell_line_get_text(CliShellLine* line);
size_t cli_shell_line_get_position(CliShellLine* line);
// Replaces the edited line (as an edit of entry 0) and puts the cursor at `position`.
void cli_shell_line_set(CliShellLine* line, const char* text, size_t position);
// "\033[1G", prompt, line, erase to the end, cursor back to its place.
void cli_shell_line_redraw(CliShellLine* line);
// Moves the terminal cursor to the editor's cursor.
void cli_shell_line_place_cursor(CliShellLine* line);

// ---- Completions (cli_shell_completions.cpp) ---------------------------------------------------

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
bool cli_shell_completions_handle_key(CliShellCompletions* completions, CliKeyCombo combo);
// Draws the list again below the line if it is shown (after a notification).
void cli_shell_completions_redraw(CliShellCompletions* completions);
