// The link fault script text: items of a device time and one fault each.
#include "models/coprocessor/link_fault_script.h"

#include <optional>

#include "models/coprocessor/timed_script.h"

namespace {

// Ends in a colon and a space because the offending item's text is appended to it.
constexpr char kFaults[] = "link faults are silent on|off, noise on|off, corrupt, drop, hold on|off: ";

// The argument is judged together with the action: "silent" without on or off and "drop on" both
// give no fault, just as an unknown action does.
std::optional<LinkFault> fault_of(const TimedScriptItem& item) {
    const std::string& action = item.action;
    if (item.argument == "on" || item.argument == "off") {
        const bool on = item.argument == "on";
        if (action == "silent") return on ? LinkFault::SilentOn : LinkFault::SilentOff;
        if (action == "noise") return on ? LinkFault::NoiseOn : LinkFault::NoiseOff;
        if (action == "hold") return on ? LinkFault::HoldOn : LinkFault::HoldOff;
    } else if (item.argument.empty()) {
        if (action == "corrupt") return LinkFault::Corrupt;
        if (action == "drop") return LinkFault::Drop;
    }
    return std::nullopt;
}

}  // namespace

std::string link_fault_script_parse(const std::string& script, std::vector<LinkFaultStep>* steps) {
    std::vector<TimedScriptItem> items;
    // The whole script is split before any fault is looked up, so a malformed time late in the
    // script is reported ahead of an unknown fault earlier on.
    if (std::string problem = timed_script_split(script, "a link fault", &items); !problem.empty()) return problem;
    // Reached by a script of nothing but blanks and separators.
    if (items.empty()) return "the link fault script is empty";
    for (const TimedScriptItem& item : items) {
        const std::optional<LinkFault> fault = fault_of(item);
        if (!fault) return kFaults + item.text;
        steps->push_back({item.when_us, *fault});
    }
    return "";
}
