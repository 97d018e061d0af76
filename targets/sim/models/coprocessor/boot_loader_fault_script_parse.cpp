// The boot loader fault script text: items of a device time and one fault each.
#include "models/coprocessor/boot_loader_fault_script.h"

#include <optional>

#include "models/coprocessor/timed_script.h"

namespace {

// The script is split into timed items, fault_of() turns each action and argument into a fault,
// and one step is appended per item. The first bad item ends the parse with a message that closes
// with its text; steps appended before it stay in *steps, so a caller should use them only when
// the returned text is empty.
constexpr char kFaults[] = "boot loader faults are refuse on|off, silent on|off, bad-sequence: ";

std::optional<BootLoaderFault> fault_of(const TimedScriptItem& item) {
    const std::string& action = item.action;
    // The argument must fit the action: "refuse" alone and "bad-sequence on" both give no fault.
    if (item.argument == "on" || item.argument == "off") {
        const bool on = item.argument == "on";
        if (action == "refuse") return on ? BootLoaderFault::RefuseOn : BootLoaderFault::RefuseOff;
        if (action == "silent") return on ? BootLoaderFault::SilentOn : BootLoaderFault::SilentOff;
    } else if (item.argument.empty() && action == "bad-sequence") {
        return BootLoaderFault::BadSequence;
    }
    return std::nullopt;
}

}  // namespace

std::string boot_loader_fault_script_parse(const std::string& script, std::vector<BootLoaderFaultStep>* steps) {
    std::vector<TimedScriptItem> items;
    if (std::string problem = timed_script_split(script, "a boot loader fault", &items); !problem.empty()) return problem;
    if (items.empty()) return "the boot loader fault script is empty";
    for (const TimedScriptItem& item : items) {
        const std::optional<BootLoaderFault> fault = fault_of(item);
        if (!fault) return kFaults + item.text;
        steps->push_back({item.when_us, *fault});
    }
    return "";
}
