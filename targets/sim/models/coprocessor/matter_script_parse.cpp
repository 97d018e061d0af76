// The Matter script text: items of a device time and one action each.
#include "models/coprocessor/matter_script.h"

#include "models/coprocessor/timed_script.h"

namespace {

// A known action with a bad argument, such as "matter-switch maybe" or a fabric count of 256,
// fails its condition and falls through to the same message as an unknown action.
std::string parse_item(const TimedScriptItem& item, std::vector<MatterScriptStep>* steps) {
    long number = 0;
    if (item.action == "matter-commission" && (item.argument == "ok" || item.argument == "fail")) {
        steps->push_back({item.when_us, item.argument == "ok" ? MatterScriptAction::CommissionOk : MatterScriptAction::CommissionFail, 0});
    } else if (item.action == "matter-switch" && (item.argument == "on" || item.argument == "off")) {
        steps->push_back({item.when_us, item.argument == "on" ? MatterScriptAction::SwitchOn : MatterScriptAction::SwitchOff, 0});
    } else if (item.action == "matter-fabrics" && timed_script_number(item.argument, 0, 255, &number)) {
        // The range check above makes the narrowing to one byte lossless.
        steps->push_back({item.when_us, MatterScriptAction::Fabrics, static_cast<uint8_t>(number)});
    } else {
        return "Matter actions are matter-commission ok|fail, matter-switch on|off, matter-fabrics 0-255: " + item.text;
    }
    return "";
}

}  // namespace

// Stops at the first bad item, but the steps of the items before it are already in the vector, so
// callers must ignore it unless the returned text is empty. A script without items counts as an
// error.
std::string matter_script_parse(const std::string& script, std::vector<MatterScriptStep>* steps) {
    std::vector<TimedScriptItem> items;
    std::string problem = timed_script_split(script, "a Matter item", &items);
    if (!problem.empty()) return problem;
    if (items.empty()) return "the Matter script is empty";
    for (const TimedScriptItem& item : items) {
        problem = parse_item(item, steps);
        if (!problem.empty()) return problem;
    }
    return "";
}
