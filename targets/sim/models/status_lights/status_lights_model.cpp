// The status lights' LED driver: what each preset looks like over time.
#include "models/status_lights/status_lights_model.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Periods are in microseconds of device time. One fade runs dark, full, dark in 2 s, and one blink
// is 500 ms lit and 500 ms dark.
constexpr double kFadePeriodUs = 2'000'000;
constexpr double kRainbowPeriodUs = 3'000'000;
constexpr MachineTime kBlinkHalfPeriodUs = 500'000;
constexpr double kPi = 3.14159265358979323846;

// Guards `state`. It is not recursive, so a function that holds it must not call another one here
// that locks; status_lights_model_colors takes its copy through status_lights_model_state for that
// reason.
std::mutex state_lock;
StatusLightsModelState state;

StatusLightRgb scaled(double r, double g, double b, double factor) {
    // Clamped before the cast, because converting a double outside 0..255 to uint8_t is undefined.
    // The fraction is cut off: 255 at factor 0.5 gives 127.
    auto channel = [&](double value) { return static_cast<uint8_t>(std::clamp(value * factor, 0.0, 255.0)); };
    return {channel(r), channel(g), channel(b)};
}

// Hue 0..1 to full-saturation RGB 0..255.
StatusLightRgb hue(double h, double factor) {
    // Each channel is a clamped ramp over the six sixths of the colour circle. Hue 0 gives (1, 0,
    // 0), 1/3 gives (0, 1, 0), and 0.5 gives (0, 1, 1).
    const double r = std::clamp(std::fabs(h * 6 - 3) - 1, 0.0, 1.0);
    const double g = std::clamp(2 - std::fabs(h * 6 - 2), 0.0, 1.0);
    const double b = std::clamp(2 - std::fabs(h * 6 - 4), 0.0, 1.0);
    return scaled(r * 255, g * 255, b * 255, factor);
}

}  // namespace

void status_lights_model_reset() {
    std::lock_guard<std::mutex> guard(state_lock);
    state = StatusLightsModelState{};
}

void status_lights_model_run_preset(StatusLightsModelPreset preset, const std::array<uint8_t, 4>& color) {
    std::lock_guard<std::mutex> guard(state_lock);
    state.preset = preset;
    state.color = color;
    // Running the same preset again also restarts its phase.
    state.since = machine_now();
    ++state.commands;
}

void status_lights_model_set_brightness(float brightness) {
    std::lock_guard<std::mutex> guard(state_lock);
    state.brightness = std::clamp(brightness, 0.0f, 2.55f);
    ++state.commands;
}

void status_lights_model_note_refused() {
    std::lock_guard<std::mutex> guard(state_lock);
    ++state.refused;
}

StatusLightsModelState status_lights_model_state() {
    std::lock_guard<std::mutex> guard(state_lock);
    return state;
}

std::array<StatusLightRgb, kStatusLightCount> status_lights_model_colors(MachineTime at) {
    const StatusLightsModelState now = status_lights_model_state();
    // Brightness above 1.0 is stored but adds no light. Brightness 2.0 with alpha 51 gives 1.0 *
    // 51 / 255 = 0.2.
    const double factor = std::min(1.0, static_cast<double>(now.brightness)) * now.color[3] / 255.0;
    // A time before the preset began counts as its first instant, which keeps the subtraction from
    // going below zero.
    const double elapsed = at > now.since ? static_cast<double>(at - now.since) : 0.0;
    const double r = now.color[2], g = now.color[1], b = now.color[0];
    std::array<StatusLightRgb, kStatusLightCount> leds{};
    switch (now.preset) {
    case StatusLightsModelPreset::Off:
        break;
    case StatusLightsModelPreset::StaticColor:
        leds.fill(scaled(r, g, b, factor));
        break;
    case StatusLightsModelPreset::Fade:
        // The raised cosine starts dark: factor 0 at 0 s, half at 0.5 s, full at 1 s and 0 again
        // at 2 s.
        leds.fill(scaled(r, g, b, factor * (0.5 - 0.5 * std::cos(2 * kPi * elapsed / kFadePeriodUs))));
        break;
    case StatusLightsModelPreset::RainbowGradient:
        for (int led = 0; led < kStatusLightCount; ++led) {
            // The LEDs sit a third of the circle apart, so at the start they show red, green and
            // blue. Only the alpha of the colour matters here, through `factor`.
            leds[led] = hue(std::fmod(elapsed / kRainbowPeriodUs + led / 3.0, 1.0), factor);
        }
        break;
    case StatusLightsModelPreset::Blink:
        // Even half periods are lit: 400 ms gives 0 and is lit, 700 ms gives 1 and leaves the LEDs
        // at zero.
        if ((static_cast<MachineTime>(elapsed) / kBlinkHalfPeriodUs) % 2 == 0) leds.fill(scaled(r, g, b, factor));
        break;
    }
    return leds;
}
