// The "date" and "timezone" commands: thin users of the time service.
#pragma once

#include "cli/cli.h"

void sntp_cli_date(PipeSide* pipe, DexiString* args, void* context);
void sntp_cli_timezone(PipeSide* pipe, DexiString* args, void* context);
