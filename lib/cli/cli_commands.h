// The core commands of the system registry (the image's command table lists them).
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

void cli_command_free(PipeSide* pipe, DexiString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, DexiString* args, void* context);
void cli_command_uptime(PipeSide* pipe, DexiString* args, void* context);
void cli_command_echo(PipeSide* pipe, DexiString* args, void* context);
void cli_command_top(PipeSide* pipe, DexiString* args, void* context);
// Follows the log in the session.
void cli_command_log(PipeSide* pipe, DexiString* args, void* context);
