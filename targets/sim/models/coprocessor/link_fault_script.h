// Link fault scripts (the simulator's --link-faults option) as timed steps. The parser knows
// nothing of the co-processor model, so it can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class LinkFault : uint8_t { SilentOn, SilentOff, NoiseOn, NoiseOff, Corrupt, Drop, HoldOn, HoldOff };

struct LinkFaultStep {
    uint64_t when_us;  // device time
    LinkFault fault;
};

// Items "<ms>:<fault> [on|off]" separated by "," or ";" (see coprocessor_schedule_faults).
// Returns an empty text and appends the steps in script order, or returns what is wrong.
std::string link_fault_script_parse(const std::string& script, std::vector<LinkFaultStep>* steps);
