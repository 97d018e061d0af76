// The registry tables of the image: services started at boot and hooks run after them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/cli.h"

typedef int32_t (*OrvexInternalApplicationEntry)(void* context);

enum OrvexInternalApplicationFlag : uint8_t {
    OrvexInternalApplicationFlagDefault = 0,
    OrvexInternalApplicationFlagInsomniaSafe = 1,
};

struct OrvexInternalApplication {
    OrvexInternalApplicationEntry app;
    const char* name;
    const char* appid;
    size_t stack_size;
    uint8_t flags;
};

struct OrvexInternalOnStartHook {
    void (*callback)(void);
    size_t stack_size;
};

extern const OrvexInternalApplication ORVEX_SERVICES[];
extern const size_t ORVEX_SERVICES_COUNT;
extern const OrvexInternalOnStartHook ORVEX_ON_SYSTEM_START[];
extern const size_t ORVEX_ON_SYSTEM_START_COUNT;
extern const char ORVEX_AUTORUN_APP_NAME[];

// The applications the loader can start, looked up in this order: settings, system, debug (only
// while the board's debug flag is set), user applications.
extern const OrvexInternalApplication ORVEX_SETTINGS_APPS[];
extern const size_t ORVEX_SETTINGS_APPS_COUNT;
extern const OrvexInternalApplication ORVEX_SYSTEM_APPS[];
extern const size_t ORVEX_SYSTEM_APPS_COUNT;
extern const OrvexInternalApplication ORVEX_DEBUG_APPS[];
extern const size_t ORVEX_DEBUG_APPS_COUNT;
extern const OrvexInternalApplication ORVEX_APPS[];
extern const size_t ORVEX_APPS_COUNT;

// The image's command table and the start-up hook that registers it as the system registry.
extern const CliCommandDescriptor ORVEX_CLI_COMMANDS[];
extern const size_t ORVEX_CLI_COMMANDS_COUNT;
void cli_on_system_start(void);

// The update installer run by the reset entry in the update boot mode; null while the image has
// none.
extern void (*const ORVEX_UPDATE_INSTALLER)(void);
