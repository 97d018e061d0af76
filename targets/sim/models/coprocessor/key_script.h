// Key scripts (the simulator's --keys option) as timed steps. The parser knows nothing of the
// co-processor model, so it can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class KeyScriptKind : uint8_t { Press, Release, Switch, Wheel };
enum class KeyScriptButton : uint8_t { Ok, Back, Start };

struct KeyScriptStep {
    uint64_t when_us;        // device time
    KeyScriptKind kind;
    KeyScriptButton button;  // Press and Release
    int32_t value;           // Switch: the position 0-4; Wheel: the signed steps
};

// Items "<ms>:<action> <argument>" separated by "," or ";" (see coprocessor_schedule_keys).
// Returns an empty text and appends the steps in script order (a click is a press and a release
// 100 ms later), or returns what is wrong and appends nothing of any use.
std::string key_script_parse(const std::string& script, std::vector<KeyScriptStep>* steps);
