// Link fault scripts: the simulator's way to rehearse a co-processor that goes quiet, garbles its
// sync answers, or loses or damages a frame, at chosen device times.
#include <functional>
#include <vector>

#include "models/coprocessor/coprocessor.h"
#include "models/coprocessor/timed_script.h"

namespace {

constexpr char kActions[] = "link faults are silent on|off, noise on|off, corrupt, drop, hold on|off: ";

// The item's fault, or an empty function when it is not one.
std::function<void(Coprocessor&)> parse_fault(const TimedScriptItem& item) {
    const std::string& action = item.action;
    const std::string& argument = item.argument;
    if (argument == "on" || argument == "off") {
        const bool on = argument == "on";
        if (action == "silent") return [on](Coprocessor& c) { c.set_silent(on); };
        if (action == "noise") return [on](Coprocessor& c) { c.set_sync_noise(on); };
        if (action == "hold") return [on](Coprocessor& c) { c.set_hold_flow_control(on); };
    } else if (argument.empty()) {
        if (action == "corrupt") return [](Coprocessor& c) { c.corrupt_next_frame(); };
        if (action == "drop") return [](Coprocessor& c) { c.drop_next_frame(); };
    }
    return {};
}

}  // namespace

std::string coprocessor_schedule_faults(const std::string& script) {
    std::vector<TimedScriptItem> items;
    if (std::string problem = timed_script_split(script, "a link fault", &items); !problem.empty()) return problem;
    if (items.empty()) return "the link fault script is empty";
    std::vector<std::function<void(Coprocessor&)>> faults;
    for (const TimedScriptItem& item : items) {
        faults.push_back(parse_fault(item));
        if (!faults.back()) return kActions + item.text;
    }
    for (size_t index = 0; index < items.size(); ++index) {
        machine_schedule_at(items[index].when_us, [fault = std::move(faults[index])] {
            if (Coprocessor* attached = coprocessor()) fault(*attached);
        });
    }
    return "";
}
