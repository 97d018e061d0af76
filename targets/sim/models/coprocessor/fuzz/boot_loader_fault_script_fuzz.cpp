// Feeds arbitrary text to the --boot-loader-faults script parser and checks what it accepts
// against the rules it states: at least one step, known faults only, and a time within the
// parser's bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "models/coprocessor/boot_loader_fault_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::vector<BootLoaderFaultStep> steps;
    const std::string problem = boot_loader_fault_script_parse(script, &steps);
    if (!problem.empty()) return 0;
    if (steps.empty()) abort();
    for (const BootLoaderFaultStep& step : steps) {
        if (step.when_us > 1'000'000'000ull * 1000) abort();
        if (step.fault > BootLoaderFault::BadSequence) abort();
    }
    return 0;
}
