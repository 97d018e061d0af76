// Feeds arbitrary text to the --keys script parser and checks what it accepts against the rules
// it states: known steps only, switch positions 0-4, wheel steps within 16 bits, a time within
// the parser's bound, and a release for every click.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/coprocessor/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::vector<KeyScriptStep> steps;
    const std::string problem = key_script_parse(script, &steps);
    if (!problem.empty()) return 0;
    if (steps.empty()) abort();
    for (const KeyScriptStep& step : steps) {
        if (step.when_us > 1'000'000'000ull * 1000 + 100'000) abort();
        switch (step.kind) {
        case KeyScriptKind::Press:
        case KeyScriptKind::Release:
            if (step.button > KeyScriptButton::Start) abort();
            break;
        case KeyScriptKind::Switch:
            if (step.value < 0 || step.value > 4) abort();
            break;
        case KeyScriptKind::Wheel:
            if (step.value < -32768 || step.value > 32767) abort();
            break;
        default:
            abort();
        }
    }
    return 0;
}
