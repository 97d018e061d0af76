// Link fault scripts: the simulator's way to rehearse a co-processor that goes quiet, garbles its
// sync answers, or loses or damages a frame, at chosen device times.
#include "models/coprocessor/coprocessor.h"
#include "models/coprocessor/link_fault_script.h"

namespace {

void inject(Coprocessor& coprocessor, LinkFault fault) {
    switch (fault) {
    case LinkFault::SilentOn: coprocessor.set_silent(true); return;
    case LinkFault::SilentOff: coprocessor.set_silent(false); return;
    case LinkFault::NoiseOn: coprocessor.set_sync_noise(true); return;
    case LinkFault::NoiseOff: coprocessor.set_sync_noise(false); return;
    case LinkFault::Corrupt: coprocessor.corrupt_next_frame(); return;
    case LinkFault::Drop: coprocessor.drop_next_frame(); return;
    case LinkFault::HoldOn: coprocessor.set_hold_flow_control(true); return;
    case LinkFault::HoldOff: coprocessor.set_hold_flow_control(false); return;
    }
}

}  // namespace

std::string coprocessor_schedule_faults(const std::string& script) {
    std::vector<LinkFaultStep> steps;
    const std::string problem = link_fault_script_parse(script, &steps);
    if (!problem.empty()) return problem;
    for (const LinkFaultStep& step : steps) {
        machine_schedule_at(step.when_us, [step] {
            if (Coprocessor* attached = coprocessor()) inject(*attached, step.fault);
        });
    }
    return "";
}
