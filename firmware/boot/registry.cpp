// The registry tables. Services start in table order; each entry runs its own set-up until it
// first blocks before the next one starts. Only services and hooks that exist are listed.
#include "boot/registry.h"

namespace {
// A table that is still empty keeps one unused slot so that it is a valid array.
const OrvexInternalApplication kNoApplication{};
const OrvexInternalOnStartHook kNoHook{};
}  // namespace

const OrvexInternalApplication ORVEX_SERVICES[] = {kNoApplication};
const size_t ORVEX_SERVICES_COUNT = 0;

const OrvexInternalOnStartHook ORVEX_ON_SYSTEM_START[] = {kNoHook};
const size_t ORVEX_ON_SYSTEM_START_COUNT = 0;

const char ORVEX_AUTORUN_APP_NAME[] = "";

void (*const ORVEX_UPDATE_INSTALLER)(void) = nullptr;
