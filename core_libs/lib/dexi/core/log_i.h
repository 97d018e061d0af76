// Internal to the core runtime: the crash path writes its report straight to the log outputs,
// whoever holds the log mutex, since the halted system never gives it back.
#pragma once

#include <cstddef>
#include <cstdint>

void dexi_log_tx_unguarded(const uint8_t* data, size_t size);
