// The co-processor's scripts on the simulator's command line (--link-faults): items
// "MS:ACTION [ARGUMENT]" separated by "," or ";", each run at a device time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Knows nothing of the machine, so the parsers built on it can be fuzzed on their own.
struct TimedScriptItem {
    uint64_t when_us;  // device time
    std::string action;
    std::string argument;  // empty when the item has none
    std::string text;      // the item as written, for messages
};

// Splits `script` into items; returns what is wrong (naming `kind`, as in "a key item"), or an
// empty text. An item with more than one argument is wrong.
std::string timed_script_split(const std::string& script, const std::string& kind,
                               std::vector<TimedScriptItem>* items);

// A whole number from `min` to `max`, all of `text`.
bool timed_script_number(const std::string& text, long min, long max, long* value);
