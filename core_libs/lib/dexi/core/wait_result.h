// The shared rules for the results of put, get, acquire and the like (internal to the core
// runtime): inside interrupts only time-out 0 is allowed, and a failure means "not now"; in a
// thread a failure after waiting is a time-out, without waiting it is "not now".
#pragma once

#include <cstdint>

#include "dexi/core/status.h"

inline DexiStatus dexi_wait_failure(uint32_t timeout) {
    return timeout != 0 ? DexiStatusErrorTimeout : DexiStatusErrorResource;
}
