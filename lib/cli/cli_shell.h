// The line-editing shell: one session over one pipe side, in its own thread ("CliShell"). Keys are
// parsed from ANSI sequences; the line editor keeps a history of 9 commands; Tab completes the
// command name. Each command runs in a thread of its own with the pipe as its standard I/O while
// the shell waits for it. A session ends with "exit", Ctrl+D, or a broken pipe once every received
// byte has been consumed; the transport then joins and frees the shell.
#pragma once

#include "cli/cli_registry.h"
#include "cli/pipe.h"

typedef struct CliShell CliShell;
// Extension point for external commands; this system passes null.
typedef struct CliCommandExternalConfig CliCommandExternalConfig;

// Prints the banner at the start of a session (in the shell thread, standard output is the pipe).
typedef void (*CliShellMotd)(void* context);

#ifdef __cplusplus
extern "C" {
#endif

// `main_registry` is searched before the shell's built-in commands ("help", "?", "exit").
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe,
                          CliRegistry* main_registry, const CliCommandExternalConfig* ext_config);
// Only once the shell has ended (after cli_shell_join) or before it started.
void cli_shell_free(CliShell* shell);

// Only before cli_shell_start. The prompt shows as "<prompt>>: ".
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// The shell frees its pipe side when it ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);
// Only before cli_shell_start: the shell runs inside a command of another shell on the same pipe
// and leaves the pipe open when it ends, so the session goes on in the outer shell.
void cli_shell_set_nested(CliShell* shell);
// Only before cli_shell_start: the byte before the shell's first one, read by someone else, ended
// a line with CR, so a line feed that comes first is the rest of that line end, not an empty line.
void cli_shell_continue_after_cr(CliShell* shell);

void cli_shell_start(CliShell* shell);
void cli_shell_join(CliShell* shell);

// Any thread but the shell's own: prints `text` above the line being edited and returns once it
// is shown.
void cli_shell_notification_print(CliShell* shell, const char* text);

#ifdef __cplusplus
}
#endif
