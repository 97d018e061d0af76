// The "loader" command: "open" asks the desktop to replace the running application (so it lives
// with the desktop), "kill" stops the running one through the loader.
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

void loader_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
