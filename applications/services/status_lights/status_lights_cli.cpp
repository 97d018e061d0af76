// The "status_lights" command: three numbers 0 to 255 (red, green, blue) light the static colour
// preset at full alpha.
#include <cstdio>

#include "cli/cli.h"
#include "dexi/core/record.h"
#include "status_lights/status_lights.h"

namespace {

constexpr int kChannelMax = 255;

void status_lights_cli_usage() {
    puts("Usage:\r");
    puts("status_lights <0-255> <0-255> <0-255>\r");
}

}  // namespace

void status_lights_cli(PipeSide*, DexiString* args, void*) {
    int rgb[3];
    for (int& value : rgb) {
        if (!args_read_int_and_trim(args, &value) || value < 0 || value > kChannelMax) {
            status_lights_cli_usage();
            return;
        }
    }
    auto* lights = static_cast<StatusLights*>(dexi_record_open(RECORD_STATUS_LIGHTS));
    const Color color{static_cast<uint8_t>(rgb[2]), static_cast<uint8_t>(rgb[1]), static_cast<uint8_t>(rgb[0]), 0xFF};
    status_lights_run_preset(lights, StatusLightsPresetStaticColor, color);
    dexi_record_close(RECORD_STATUS_LIGHTS);
}
