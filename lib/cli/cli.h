// The command line of the system: the record of the system registry, helpers for commands, and
// the start-up hook that creates the registry.
//
// A command is called in its own thread as callback(pipe, args, context): printf and getchar
// reach the session. Long-running commands poll cli_is_pipe_broken_or_is_etx_next_char to stop on
// Ctrl+C or when the session goes away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/cli_registry.h"
#include "cli/cli_shell.h"
#include "cli/pipe.h"
#include "dexi/core/string.h"

// The system registry, a CliRegistry.
#define RECORD_CLI "cli"

// One entry of the image's command table.
typedef struct {
    const char* name;
    CliRegistryCommandExecuteCallback execute_callback;
    size_t stack_depth;
    CliCommandFlag flags;
} CliCommandDescriptor;

// The core commands of the command line (help, ?, exit are built into every shell).
extern const CliCommandDescriptor CLI_CORE_COMMANDS[];
extern const size_t CLI_CORE_COMMANDS_COUNT;

#ifdef __cplusplus
extern "C" {
#endif

// Adds every command of a table to a registry.
void cli_registry_add_commands(CliRegistry* registry, const CliCommandDescriptor* commands, size_t count);

// Creates the system registry with the core commands and the image's command table, publishes it as "cli" and starts
// the console session where the board has a console port. The image's start-up hook
// (`cli_on_system_start`, with the image's table) calls it.
void cli_start(const CliCommandDescriptor* commands, size_t count);

// Banner of the system shell (logo, welcome line and the firmware's version).
void cli_main_motd(void* context);

// Takes the first space-delimited word into `word` and trims the rest of `args` (space, line
// feed, carriage return, tab); false when `args` is empty.
bool args_read_string_and_trim(DexiString* args, DexiString* word);
// A decimal 32-bit number as the first word; false (args unchanged) when it is not one.
bool args_read_int_and_trim(DexiString* args, int* value);
// A word in double quotes (without them) when `args` starts with one, else the first word.
bool args_read_probably_quoted_string_and_trim(DexiString* args, DexiString* word);
size_t args_get_first_word_length(DexiString* args);

// True when the pipe is broken or the next input byte is Ctrl+C (consumes that byte).
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);
// Prints "<cmd>: illegal option -- <arg>\r\nusage: <cmd> <usage>".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

#ifdef __cplusplus
}
#endif
