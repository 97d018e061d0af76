// The key script text: items of a device time and one action each.
#include "models/coprocessor/key_script.h"

#include <cstdlib>
#include <sstream>

namespace {

constexpr uint64_t kClickHoldUs = 100'000;

bool parse_number(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol stops at the first character it can't use, so "12x" leaves end short of the
    // terminator and is refused. A number too large for long comes back as the largest long, which
    // exceeds the limits passed here.
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

bool parse_button(const std::string& name, KeyScriptButton* button) {
    if (name == "ok") *button = KeyScriptButton::Ok;
    else if (name == "back") *button = KeyScriptButton::Back;
    else if (name == "start") *button = KeyScriptButton::Start;
    else return false;
    return true;
}

// One "<ms>:<action> <argument>" item; appends its steps or returns what is wrong.
std::string parse_item(const std::string& item, std::vector<KeyScriptStep>* steps) {
    const size_t colon = item.find(':');
    long ms = 0;
    if (colon == std::string::npos || !parse_number(item.substr(0, colon), 0, 1'000'000'000, &ms)) {
        return "a key item starts with its device time in ms and a colon: " + item;
    }
    std::istringstream words(item.substr(colon + 1));
    std::string action, argument, extra;
    // A missing word leaves its string empty, while a third word lands in extra; both cases are
    // refused below.
    words >> action >> argument >> extra;
    if (argument.empty() || !extra.empty()) return "a key action takes one argument: " + item;
    // Widened before multiplying: the largest time, 1,000,000,000 ms, becomes 10^12 us, which
    // doesn't fit in 32 bits.
    const uint64_t when = static_cast<uint64_t>(ms) * 1000;
    KeyScriptButton button{};
    long number = 0;
    if (action == "press" || action == "release" || action == "click") {
        if (!parse_button(argument, &button)) return "buttons are ok, back and start: " + item;
        if (action != "release") steps->push_back({when, KeyScriptKind::Press, button, 0});
        // A click passes both conditions and yields two steps: "500:click ok" gives a press at
        // 500000 us and a release at 600000 us. A plain release keeps the item's own time.
        const uint64_t release_at = action == "click" ? when + kClickHoldUs : when;
        if (action != "press") steps->push_back({release_at, KeyScriptKind::Release, button, 0});
    } else if (action == "switch") {
        if (!parse_number(argument, 0, 4, &number)) return "switch positions are 0 to 4: " + item;
        // The button is only a filler here and for the wheel; act() doesn't read it for these
        // kinds.
        steps->push_back({when, KeyScriptKind::Switch, button, static_cast<int32_t>(number)});
    } else if (action == "wheel") {
        if (!parse_number(argument, -32768, 32767, &number)) return "wheel steps are a signed 16-bit number: " + item;
        steps->push_back({when, KeyScriptKind::Wheel, button, static_cast<int32_t>(number)});
    } else {
        return "unknown key action (press, release, click, switch, wheel): " + item;
    }
    return "";
}

}  // namespace

std::string key_script_parse(const std::string& script, std::vector<KeyScriptStep>* steps) {
    // The bound includes script.size(), so an empty script or one ending in a separator gives one
    // last empty item, which is skipped as blank.
    for (size_t start = 0; start <= script.size();) {
        size_t end = script.find_first_of(",;", start);
        if (end == std::string::npos) end = script.size();
        const std::string item = script.substr(start, end - start);
        const size_t first = item.find_first_not_of(' ');
        if (first != std::string::npos) {
            const std::string problem = parse_item(item.substr(first), steps);
            // Parsing stops at the first bad item; steps from earlier items stay in the vector, so
            // the caller must discard it.
            if (!problem.empty()) return problem;
        }
        start = end + 1;
    }
    // This tests the caller's vector, so it detects an empty script only if the vector was empty
    // on entry.
    if (steps->empty()) return "the key script is empty";
    return "";
}
