// The "fetch" command: one download, printed on the session or saved into a file.
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

constexpr uint32_t kFetchCliStackSize = 2048;

void fetch_cli(PipeSide* pipe, DexiString* args, void* context);
