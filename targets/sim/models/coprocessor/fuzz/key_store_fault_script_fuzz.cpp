// Feeds arbitrary text to the --keystore-faults script parser and checks what it accepts against
// the rules it states: at least one step, known faults only, a late answer from 1 ms to 60 s.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/coprocessor/key_store_fault_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::vector<KeyStoreFaultStep> steps;
    const std::string problem = key_store_fault_script_parse(script, &steps);
    if (!problem.empty()) return 0;
    if (steps.empty()) abort();
    for (const KeyStoreFaultStep& step : steps) {
        if (step.when_us > 1'000'000'000ull * 1000) abort();
        if (step.fault == KeyStoreFault::Late && (step.delay_us < 1000 || step.delay_us > 60'000'000)) abort();
        if (step.fault == KeyStoreFault::Error && step.delay_us != 0) abort();
        if (step.fault > KeyStoreFault::Error) abort();
    }
    return 0;
}
