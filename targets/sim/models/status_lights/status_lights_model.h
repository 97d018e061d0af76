// The status lights of the simulated board: three RGB LEDs driven by the co-processor, which runs
// a preset (off, static colour, fade, rainbow gradient, blink) with a colour, scaled by a
// brightness (0.0 to 2.55 as sent; 1.0 is full).
//
// The co-processor model's status-lights channel feeds it; the window and tests read what the LEDs
// show at a device time. Every call is safe from any host thread.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/machine.h"

constexpr int kStatusLightCount = 3;

enum class StatusLightsModelPreset : uint8_t { Off = 0, StaticColor = 1, Fade = 2, RainbowGradient = 3, Blink = 4 };

struct StatusLightsModelState {
    StatusLightsModelPreset preset = StatusLightsModelPreset::Off;
    std::array<uint8_t, 4> color{};  // blue, green, red, alpha
    float brightness = 0.5f;
    MachineTime since = 0;  // when the preset started
    uint64_t commands = 0;
    uint64_t refused = 0;
};

struct StatusLightRgb {
    uint8_t r, g, b;
    bool operator==(const StatusLightRgb&) const = default;
};

void status_lights_model_reset();
void status_lights_model_run_preset(StatusLightsModelPreset preset, const std::array<uint8_t, 4>& color);
void status_lights_model_set_brightness(float brightness);
void status_lights_model_note_refused();
StatusLightsModelState status_lights_model_state();
// What the three LEDs show at device time `at`.
std::array<StatusLightRgb, kStatusLightCount> status_lights_model_colors(MachineTime at);
