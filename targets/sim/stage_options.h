// The simulator's options for an update's stage: faults it rehearses.
#pragma once

#include <functional>
#include <string>

// True when `option` is one of these (its value read through `value`); `problem` is set for a bad
// value.
bool stage_options_parse(const std::string& option, const std::function<std::string()>& value, std::string* problem);
