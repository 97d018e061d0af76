// Key scripts: the simulator's way to press the device's keys at chosen device times.
#include "models/coprocessor/key_script.h"

#include "models/coprocessor/coprocessor.h"

namespace {

// Start leaves the switch by break, so the final return serves it and every path yields a button.
CoprocessorButton button_of(KeyScriptButton button) {
    switch (button) {
    case KeyScriptButton::Ok: return CoprocessorButton::Ok;
    case KeyScriptButton::Back: return CoprocessorButton::Back;
    case KeyScriptButton::Start: break;
    }
    return CoprocessorButton::Start;
}

void act(Coprocessor& coprocessor, const KeyScriptStep& step) {
    switch (step.kind) {
    case KeyScriptKind::Press: coprocessor.press_button(button_of(step.button)); return;
    case KeyScriptKind::Release: coprocessor.release_button(button_of(step.button)); return;
    // The narrowing casts here and for the wheel lose nothing, as the parser admits only 0 to 4
    // and -32768 to 32767.
    case KeyScriptKind::Switch: coprocessor.set_switch_position(static_cast<uint8_t>(step.value)); return;
    case KeyScriptKind::Wheel: coprocessor.turn_wheel(static_cast<int16_t>(step.value)); return;
    }
}

}  // namespace

std::string coprocessor_schedule_keys(const std::string& script) {
    std::vector<KeyScriptStep> steps;
    const std::string problem = key_script_parse(script, &steps);
    // Parsing finishes before anything is scheduled, so a script with one bad item has no effect
    // at all.
    if (!problem.empty()) return problem;
    for (const KeyScriptStep& step : steps) {
        // The step is captured by value because the vector is gone when the event runs. The
        // co-processor is looked up at that moment, and the step is skipped if there is none.
        machine_schedule_at(step.when_us, [step] {
            if (Coprocessor* attached = coprocessor()) act(*attached, step);
        });
    }
    return "";
}
