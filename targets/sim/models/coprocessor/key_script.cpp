// Key scripts: the simulator's way to press the device's keys at chosen device times.
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

#include "models/coprocessor/coprocessor.h"

namespace {

constexpr MachineTime kClickHoldUs = 100'000;

struct KeyAction {
    MachineTime when_us;
    std::function<void(Coprocessor&)> act;
};

bool parse_number(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

bool parse_button(const std::string& name, CoprocessorButton* button) {
    if (name == "ok") *button = CoprocessorButton::Ok;
    else if (name == "back") *button = CoprocessorButton::Back;
    else if (name == "start") *button = CoprocessorButton::Start;
    else return false;
    return true;
}

// One "<ms>:<action> <argument>" item; appends its actions or returns what is wrong.
std::string parse_item(const std::string& item, std::vector<KeyAction>* actions) {
    const size_t colon = item.find(':');
    long ms = 0;
    if (colon == std::string::npos || !parse_number(item.substr(0, colon), 0, 1'000'000'000, &ms)) {
        return "a key item starts with its device time in ms and a colon: " + item;
    }
    std::istringstream words(item.substr(colon + 1));
    std::string action, argument, extra;
    words >> action >> argument >> extra;
    if (argument.empty() || !extra.empty()) return "a key action takes one argument: " + item;
    const MachineTime when = static_cast<MachineTime>(ms) * 1000;
    CoprocessorButton button{};
    long number = 0;
    if (action == "press" || action == "release" || action == "click") {
        if (!parse_button(argument, &button)) return "buttons are ok, back and start: " + item;
        if (action != "release") actions->push_back({when, [button](Coprocessor& c) { c.press_button(button); }});
        const MachineTime release_at = action == "click" ? when + kClickHoldUs : when;
        if (action != "press") actions->push_back({release_at, [button](Coprocessor& c) { c.release_button(button); }});
    } else if (action == "switch") {
        if (!parse_number(argument, 0, 4, &number)) return "switch positions are 0 to 4: " + item;
        actions->push_back({when, [number](Coprocessor& c) { c.set_switch_position(static_cast<uint8_t>(number)); }});
    } else if (action == "wheel") {
        if (!parse_number(argument, -32768, 32767, &number)) return "wheel steps are a signed 16-bit number: " + item;
        actions->push_back({when, [number](Coprocessor& c) { c.turn_wheel(static_cast<int16_t>(number)); }});
    } else {
        return "unknown key action (press, release, click, switch, wheel): " + item;
    }
    return "";
}

}  // namespace

std::string coprocessor_schedule_keys(const std::string& script) {
    std::vector<KeyAction> actions;
    std::string item;
    for (size_t start = 0; start <= script.size();) {
        size_t end = script.find_first_of(",;", start);
        if (end == std::string::npos) end = script.size();
        item = script.substr(start, end - start);
        const size_t first = item.find_first_not_of(' ');
        if (first != std::string::npos) {
            const std::string problem = parse_item(item.substr(first), &actions);
            if (!problem.empty()) return problem;
        }
        start = end + 1;
    }
    if (actions.empty()) return "the key script is empty";
    for (KeyAction& action : actions) {
        machine_schedule_at(action.when_us, [act = std::move(action.act)] {
            if (Coprocessor* attached = coprocessor()) act(*attached);
        });
    }
    return "";
}
