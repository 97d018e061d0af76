// The "display" command of the board commands.
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

void display_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
