// The "tar" command: packs a directory into a plain tar archive or extracts an archive (plain,
// gzip or heatshrink) into a directory.
#pragma once

#include "cli/pipe.h"
#include "dexi/core/string.h"

void tar_cli(PipeSide* pipe, DexiString* args, void* context);
