// Matter scripts (the simulator's --matter option) as timed steps. The parser knows nothing of the
// co-processor model, so it can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class MatterScriptAction : uint8_t { CommissionOk, CommissionFail, SwitchOn, SwitchOff, Fabrics };

struct MatterScriptStep {
    uint64_t when_us;  // device time
    MatterScriptAction action;
    uint8_t fabrics;  // Fabrics
};

// Items "<ms>:matter-commission ok|fail", "<ms>:matter-switch on|off", "<ms>:matter-fabrics <0-255>"
// separated by "," or ";". Returns an empty text and appends the steps in script order, or
// returns what is wrong.
std::string matter_script_parse(const std::string& script, std::vector<MatterScriptStep>* steps);
