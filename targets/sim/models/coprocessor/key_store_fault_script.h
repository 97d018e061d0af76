// Key store fault scripts (the simulator's --keystore-faults option) as timed steps. The parser
// knows nothing of the co-processor model, so it can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class KeyStoreFault : uint8_t { Late, Error };

struct KeyStoreFaultStep {
    uint64_t when_us;   // device time
    KeyStoreFault fault;
    uint64_t delay_us;  // Late: how much later the next answer comes
};

// Items "<ms>:late [MS]" and "<ms>:error" separated by "," or ";". Returns an empty text and
// appends the steps in script order, or returns what is wrong.
std::string key_store_fault_script_parse(const std::string& script, std::vector<KeyStoreFaultStep>* steps);
