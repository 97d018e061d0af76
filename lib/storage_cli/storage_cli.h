// The "storage" command: "storage <cmd> <path> <args>", the file system from the command line.
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

void storage_cli(PipeSide* pipe, DexiString* args, void* context);
