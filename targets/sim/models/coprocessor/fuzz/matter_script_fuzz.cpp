// Feeds arbitrary text to the --matter script parser and checks what it accepts against the rules
// it states: at least one step, known actions only, and a time within the parser's bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/coprocessor/matter_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::vector<MatterScriptStep> steps;
    const std::string problem = matter_script_parse(script, &steps);
    if (!problem.empty()) return 0;
    if (steps.empty()) abort();
    for (const MatterScriptStep& step : steps) {
        if (step.when_us > 1'000'000'000ull * 1000) abort();
        if (step.action > MatterScriptAction::Fabrics) abort();
        if (step.action != MatterScriptAction::Fabrics && step.fabrics != 0) abort();
    }
    return 0;
}
