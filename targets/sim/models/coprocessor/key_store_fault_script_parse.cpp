// The key store fault script text: items of a device time and one fault each.
#include "models/coprocessor/key_store_fault_script.h"

#include "models/coprocessor/timed_script.h"

namespace {

constexpr char kFaults[] = "key store faults are late [MS] (1 to 60000), error: ";
constexpr uint64_t kLateDefaultMs = 300;

}  // namespace

// Steps are appended as the items are read, so after an error the vector may already hold those of
// earlier items; use it only when the returned text is empty.
std::string key_store_fault_script_parse(const std::string& script, std::vector<KeyStoreFaultStep>* steps) {
    std::vector<TimedScriptItem> items;
    if (std::string problem = timed_script_split(script, "a key store fault", &items); !problem.empty()) return problem;
    if (items.empty()) return "the key store fault script is empty";
    for (const TimedScriptItem& item : items) {
        if (item.action == "error" && item.argument.empty()) {
            steps->push_back({item.when_us, KeyStoreFault::Error, 0});
            continue;
        }
        long delay_ms = kLateDefaultMs;
        // A bare "late" skips the number check and keeps 300 ms, while a given argument must lie
        // within 1 to 60000: "late 20" yields a delay_us of 20000.
        if (item.action != "late" || (!item.argument.empty() && !timed_script_number(item.argument, 1, 60000, &delay_ms))) {
            return kFaults + item.text;
        }
        steps->push_back({item.when_us, KeyStoreFault::Late, static_cast<uint64_t>(delay_ms) * 1000});
    }
    return "";
}
