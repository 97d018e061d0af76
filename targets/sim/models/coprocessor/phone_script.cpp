// Phone scripts: parsing, and the steps acted on the co-processor's channel 5 at their times.
#include "models/coprocessor/phone_script.h"

#include <sstream>

#include "models/coprocessor/ble_channel.h"
#include "models/coprocessor/timed_script.h"
#include "models/log_port.h"

namespace {

// Takes two digits per byte, the high one first: "a7" gives 10, then 10 * 16 + 7 = 167. An odd
// length is refused up front, so text[i + k] stays in range. Empty text succeeds with no bytes,
// which the caller has to check for.
bool parse_hex(const std::string& text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; k++) {
            const char ch = text[i + k];
            value <<= 4;
            if (ch >= '0' && ch <= '9') value |= ch - '0';
            else if (ch >= 'a' && ch <= 'f') value |= ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') value |= ch - 'A' + 10;
            else return false;
        }
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::string parse_item(const std::string& item, std::vector<PhoneScriptStep>* steps) {
    const size_t colon = item.find(':');
    long ms = 0;
    // The upper limit of 1'000'000'000 ms fits a 32-bit long; the conversion to microseconds
    // further down is done in 64 bits for the same reason.
    if (colon == std::string::npos || !timed_script_number(item.substr(0, colon), 0, 1'000'000'000, &ms)) {
        return "a phone item starts with its device time in ms and a colon: " + item;
    }
    std::istringstream words(item.substr(colon + 1));
    std::string action, target, hex, extra;
    // Missing words stay empty and a fourth lands in extra, so the tests below can tell too few
    // words from too many. An action without arguments requires an empty target, and phone-write
    // requires exactly two words after it.
    words >> action >> target >> hex >> extra;
    PhoneScriptStep step{static_cast<uint64_t>(ms) * 1000, PhoneScriptKind::Pair, 0, 0, {}, item};
    const bool plain = target.empty();
    if (action == "phone-pair" && plain) step.kind = PhoneScriptKind::Pair;
    else if (action == "phone-connect" && plain) step.kind = PhoneScriptKind::Connect;
    else if (action == "phone-connect-unbonded" && plain) step.kind = PhoneScriptKind::ConnectUnbonded;
    else if (action == "phone-disconnect" && plain) step.kind = PhoneScriptKind::Disconnect;
    else if (action == "phone-write" && !hex.empty() && extra.empty()) {
        step.kind = PhoneScriptKind::Write;
        if (!ble_characteristic_by_name(target, &step.service, &step.characteristic)) {
            return "unknown characteristic (uart.rx, uart.cnt, hm10.rx, events.flags, ... or S.C): " + item;
        }
        if (!parse_hex(hex, &step.value) || step.value.empty() || step.value.size() > 255) {
            return "phone-write takes 1 to 255 bytes in hexadecimal: " + item;
        }
    } else {
        return "unknown phone action (phone-pair, phone-connect, phone-connect-unbonded, phone-disconnect, "
               "phone-write SERVICE.CHAR HEX): " + item;
    }
    steps->push_back(std::move(step));
    return "";
}

// The text starts as the failure for a missing channel and is replaced by the result of the call,
// where empty means success. Failures only reach the log, as the script was accepted long before.
void act(const PhoneScriptStep& step) {
    BleChannel* phone = coprocessor_ble();
    std::string problem = "the co-processor has no Bluetooth";
    if (phone != nullptr) {
        switch (step.kind) {
        case PhoneScriptKind::Pair: problem = phone->phone_pair(); break;
        case PhoneScriptKind::Connect: problem = phone->phone_connect(); break;
        case PhoneScriptKind::ConnectUnbonded: problem = phone->phone_connect_unbonded(); break;
        case PhoneScriptKind::Disconnect: problem = phone->phone_disconnect(); break;
        case PhoneScriptKind::Write: problem = phone->phone_write(step.service, step.characteristic, step.value); break;
        }
    }
    if (problem.empty()) return;
    const std::string line = "!! Phone: " + step.text + ": " + problem + "\r\n";
    log_port_write(line.data(), line.size());
}

}  // namespace

std::string phone_script_parse(const std::string& script, std::vector<PhoneScriptStep>* steps) {
    // The condition uses <= and start moves past the separator, so the loop ends after the last
    // item: in "a;b" start goes 0, 2, 4 and stops as 4 exceeds the size 3.
    for (size_t start = 0; start <= script.size();) {
        size_t end = script.find_first_of(",;", start);
        if (end == std::string::npos) end = script.size();
        const std::string item = script.substr(start, end - start);
        start = end + 1;
        const size_t first = item.find_first_not_of(' ');
        // Blank items are skipped, so a trailing separator does no harm.
        if (first == std::string::npos) continue;
        const std::string problem = parse_item(item.substr(first), steps);
        if (!problem.empty()) return problem;
    }
    // Tests the vector rather than the text, so it should be passed in empty; a script of
    // separators alone is then reported as well.
    if (steps->empty()) return "the phone script is empty";
    return "";
}

std::string coprocessor_schedule_phone(const std::string& script) {
    std::vector<PhoneScriptStep> steps;
    const std::string problem = phone_script_parse(script, &steps);
    if (!problem.empty()) return problem;
    for (const PhoneScriptStep& step : steps) {
        machine_schedule_at(step.when_us, [step] {
            // act does not take the serial lock itself, so it is held here for the phone call and
            // the log line together.
            std::lock_guard<std::recursive_mutex> hold(uart_lock());
            act(step);
        });
    }
    return "";
}
