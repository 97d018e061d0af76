// Boot loader fault scripts (the simulator's --boot-loader-faults option) as timed steps. The
// parser knows nothing of the co-processor model, so it can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class BootLoaderFault : uint8_t { RefuseOn, RefuseOff, SilentOn, SilentOff, BadSequence };

struct BootLoaderFaultStep {
    uint64_t when_us;  // device time
    BootLoaderFault fault;
};

// Items "<ms>:<fault> [on|off]" separated by "," or ";": "refuse on|off" (every installation
// fails), "silent on|off" (the boot loader answers nothing), "bad-sequence" (its next Kermit
// acknowledgement carries a wrong sequence number). Returns an empty text and appends the steps in
// script order, or returns what is wrong.
std::string boot_loader_fault_script_parse(const std::string& script, std::vector<BootLoaderFaultStep>* steps);
