// The "update" command.
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

constexpr uint32_t kUpdaterCliStackSize = 4096;

void updater_cli(PipeSide* pipe, DexiString* args, void* context);
