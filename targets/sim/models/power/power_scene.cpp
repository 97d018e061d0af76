// Parsing of the power options and script, and their actions on the models.
#include "models/power/power_scene.h"

#include <cstdlib>
#include <sstream>

#include "models/power/pd_wire.h"

namespace {

// Turns the text of the power options into a PowerScene, a board configuration plus timed actions,
// and then plays it on the models. Parsers that return a string give "" for success and otherwise
// the message for the user. Arguments are checked while parsing and captured in closures, so no
// model is touched until power_scene_start attaches the board and the actions come due. The plug
// action and --usb share one parser and so accept the same texts.
bool parse_decimal(const std::string& text, double min, double max, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // Trailing characters fail, as in "3x". The range test is written as a negated "inside" so
    // that NaN, which strtod accepts, fails too; on failure *value keeps its old content.
    if (*end != '\0' || !(parsed >= min && parsed <= max)) return false;
    *value = parsed;
    return true;
}

// "9V@3A" or "3.3-11V@3A" (lower case letters are taken too).
bool parse_offer(std::string text, PdOffer* offer) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = text.find('@');
    if (at == std::string::npos || text.size() < at + 2 || text.back() != 'A' || text[at - 1] != 'V') return false;
    double amps = 0;
    // For "9V@3A" the at sign is at 2 and the size is 5, so one character from position 3, "3", is
    // the current and "9" is left as the voltage.
    if (!parse_decimal(text.substr(at + 1, text.size() - at - 2), 0.05, 5, &amps)) return false;
    const std::string volts = text.substr(0, at - 1);
    const size_t dash = volts.find('-');
    double low = 0;
    double high = 0;
    // Without a dash both ends get the same voltage, from 5 to 20 V. With one, the low end is
    // parsed first because it is the lower bound for the high end, so "11-5V@3A" is refused.
    if (dash == std::string::npos) {
        if (!parse_decimal(volts, 5, 20, &high)) return false;
        low = high;
    } else if (!parse_decimal(volts.substr(0, dash), 3.3, 21, &low) ||
               !parse_decimal(volts.substr(dash + 1), low, 21, &high)) {
        return false;
    }
    offer->programmable = dash != std::string::npos;
    // Adding 0.5 rounds to the nearest millivolt; plain truncation could turn a product just under
    // 3300 into 3299.
    offer->min_mv = static_cast<uint32_t>(low * 1000 + 0.5);
    offer->max_mv = static_cast<uint32_t>(high * 1000 + 0.5);
    offer->max_ma = static_cast<uint32_t>(amps * 1000 + 0.5);
    return true;
}

const char* kScriptHelp =
    "power actions: plug USB, unplug, flip, load MA, battery PERCENT, temperature C, "
    "fault nack|nack-once|part|ovp|clear, pd hard-reset|soft-reset|get-sink-cap|unknown|extended|rx-error|reject|wait";

// One script action; "" or what is wrong.
std::string parse_action(const std::string& action, const std::string& argument, std::function<void()>* act) {
    // A known action with a bad argument fails its own condition and falls through to the help
    // text: "load 9000" is out of range and ends there, as does "unplug now".
    double number = 0;
    if (action == "plug") {
        // The offers are parsed now, so a mistake is reported before the simulation starts. "plug
        // none" is valid and unplugs.
        UsbSourceConfig usb;
        const std::string problem = power_scene_parse_usb(argument, &usb);
        if (!problem.empty()) return problem;
        *act = [usb] {
            if (usb.plugged) power_board_usb().plug(usb);
            else power_board_usb().unplug();
        };
    } else if (action == "unplug" && argument.empty()) {
        *act = [] { power_board_usb().unplug(); };
    } else if (action == "flip" && argument.empty()) {
        *act = [] { power_board_usb().flip(); };
    } else if (action == "load" && parse_decimal(argument, 0, 5000, &number)) {
        *act = [number] { power_board_charger().set_load_ma(number); };
    } else if (action == "battery" && parse_decimal(argument, 0, 100, &number)) {
        *act = [number] { power_board_battery().set_percent(number); };
    } else if (action == "temperature" && parse_decimal(argument, -40, 120, &number)) {
        *act = [number] { power_board_battery().set_temperature_c(number); };
    } else if (action == "fault") {
        // Each fault sets its own field, so faults add up until "clear" puts the whole structure
        // back to its defaults, including the part number.
        if (argument == "nack") *act = [] { power_board_charger().faults().no_acknowledge = true; };
        else if (argument == "nack-once") *act = [] { power_board_charger().faults().failing_transfers = 1; };
        else if (argument == "part") *act = [] { power_board_charger().faults().part_number = 0; };
        else if (argument == "ovp") *act = [] { power_board_charger().faults().input_overvoltage = true; };
        else if (argument == "clear") *act = [] { power_board_charger().faults() = ChargerFaults{}; };
        else return kScriptHelp;
    } else if (action == "pd") {
        // Most of these send something at once; reject and wait instead set how the source answers
        // requests.
        if (argument == "hard-reset") *act = [] { power_board_usb().send_hard_reset(); };
        else if (argument == "soft-reset") *act = [] { power_board_usb().send_soft_reset(); };
        else if (argument == "get-sink-cap") *act = [] { power_board_usb().send_get_sink_cap(); };
        else if (argument == "unknown") *act = [] { power_board_usb().send_control(kPdControlPing); };
        else if (argument == "extended") *act = [] { power_board_usb().send_extended(2); };
        else if (argument == "rx-error") *act = [] { power_board_usb().send_damaged_frame(); };
        else if (argument == "reject") *act = [] { power_board_usb().answer_requests(PdRequestAnswer::Reject); };
        else if (argument == "wait") *act = [] { power_board_usb().answer_requests(PdRequestAnswer::Wait); };
        else return kScriptHelp;
    } else {
        return kScriptHelp;
    }
    return "";
}

std::string parse_script(const std::string& script, PowerScene* scene) {
    // The bound is inclusive so that the last item, which has no separator, is handled; start then
    // becomes size + 1 and ends the loop. An empty script makes one pass over a blank item and
    // succeeds.
    for (size_t start = 0; start <= script.size();) {
        size_t end = script.find_first_of(",;", start);
        if (end == std::string::npos) end = script.size();
        const std::string item = script.substr(start, end - start);
        start = end + 1;
        if (item.find_first_not_of(' ') == std::string::npos) continue;
        const size_t colon = item.find(':');
        double ms = 0;
        std::string time_text = colon == std::string::npos ? "" : item.substr(0, colon);
        time_text.erase(0, time_text.find_first_not_of(' '));
        // Spaces before the time are dropped, but one between the number and the colon is refused.
        // Fractions are allowed: 1.5 ms becomes 1500 us.
        if (colon == std::string::npos || !parse_decimal(time_text, 0, 1e12, &ms)) {
            return "a power item starts with its device time in ms and a colon: " + item;
        }
        std::istringstream words(item.substr(colon + 1));
        // Words that are absent stay empty, which is what "unplug" and "flip" require of their
        // argument. Splitting at spaces means a plug argument must be written without any.
        std::string action, argument, extra;
        words >> action >> argument >> extra;
        if (!extra.empty()) return "a power action takes at most one argument: " + item;
        std::function<void()> act;
        const std::string problem = parse_action(action, argument, &act);
        if (!problem.empty()) return problem + " (in " + item + ")";
        // Actions keep script order, not time order, and those before a faulty item remain in the
        // scene when an error is returned.
        scene->actions.push_back({static_cast<MachineTime>(ms * 1000), act});
    }
    return "";
}

}  // namespace

bool power_scene_takes_option(const std::string& option) {
    // Keep these names in step with the branches of power_scene_parse_option.
    return option == "--battery" || option == "--usb" || option == "--power";
}

// The result is reset first, so it is overwritten even when the text turns out to be wrong.
std::string power_scene_parse_usb(const std::string& text, UsbSourceConfig* usb) {
    *usb = UsbSourceConfig{};
    if (text == "none") {
        usb->plugged = false;
        return "";
    }
    if (text == "5v" || text == "5V") return "";
    if (text == "5v@1.5A" || text == "5V@1.5A") {
        usb->rp_level = 2;
        return "";
    }
    if (text == "5v@3A" || text == "5V@3A") {
        usb->rp_level = 3;
        return "";
    }
    // rfind from position 0 tests for a prefix. "pd2:" does not begin with "pd:", so both need
    // their own test.
    const bool revision2 = text.rfind("pd2:", 0) == 0;
    if (text.rfind("pd:", 0) != 0 && !revision2) return "--usb takes none, 5v, 5v@1.5A, 5v@3A, pd:OFFERS or pd2:OFFERS";
    usb->rp_level = 3;
    // These are the codes of a PD header's revision field: 1 for revision 2.0, 2 for 3.0.
    usb->spec_revision = revision2 ? 1 : 2;
    std::string offers = text.substr(text.find(':') + 1);
    // "5V@3A+9V@3A" yields two offers. An empty list still makes one pass and fails in
    // parse_offer, as does a trailing plus, so offers.front() below has an element.
    for (size_t start = 0; start <= offers.size();) {
        size_t end = offers.find('+', start);
        if (end == std::string::npos) end = offers.size();
        PdOffer offer;
        if (!parse_offer(offers.substr(start, end - start), &offer)) {
            return "a Power Delivery offer is like 9V@3A (fixed) or 3.3-11V@3A (programmable): " + text;
        }
        usb->offers.push_back(offer);
        start = end + 1;
    }
    // The header counts objects in three bits, hence seven.
    if (usb->offers.size() > 7) return "a source offers at most 7 supplies: " + text;
    if (usb->offers.front().programmable || usb->offers.front().max_mv != 5000) {
        return "a source's first offer is the fixed 5 V supply: " + text;
    }
    return "";
}

// Repeating --battery or --usb replaces the earlier value, while repeating --power appends more
// actions.
std::string power_scene_parse_option(const std::string& option, const std::string& value, PowerScene* scene) {
    if (option == "--battery") {
        double percent = 0;
        if (!parse_decimal(value, 0, 100, &percent)) return "--battery takes a percentage from 0 to 100";
        scene->board.battery.percent = percent;
        return "";
    }
    if (option == "--usb") return power_scene_parse_usb(value, &scene->board.usb);
    if (option == "--power") return parse_script(value, scene);
    return "unknown power option " + option;
}

void power_scene_start(const PowerScene& scene) {
    // Attaching comes first because the actions reach the models through accessors that need them
    // to exist.
    power_board_attach(scene.board);
    for (const PowerScene::Action& action : scene.actions) {
        // The closure copies the action, so the scene may be gone when it runs. The lock is taken
        // here because the accessors take none.
        machine_schedule_at(action.when_us, [act = action.act] {
            std::lock_guard<std::recursive_mutex> hold(power_board_lock());
            act();
        });
    }
}
