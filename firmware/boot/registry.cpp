// The registry tables. Services start in table order; each entry runs its own set-up until it
// first blocks before the next one starts. Only services and hooks that exist are listed.
#include "boot/registry.h"

#include "cli/cli.h"
#include "storage/storage.h"

const OrvexInternalApplication ORVEX_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, OrvexInternalApplicationFlagDefault},
};
const size_t ORVEX_SERVICES_COUNT = sizeof(ORVEX_SERVICES) / sizeof(ORVEX_SERVICES[0]);

const OrvexInternalOnStartHook ORVEX_ON_SYSTEM_START[] = {
    {cli_on_system_start, 512},
};
const size_t ORVEX_ON_SYSTEM_START_COUNT = sizeof(ORVEX_ON_SYSTEM_START) / sizeof(ORVEX_ON_SYSTEM_START[0]);

const char ORVEX_AUTORUN_APP_NAME[] = "";

void (*const ORVEX_UPDATE_INSTALLER)(void) = nullptr;
