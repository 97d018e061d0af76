// --stage-power-cut N: the stage's N-th write stops halfway and the board is off (status 5).
#include "stage_options.h"

#include <cstdlib>

#include "models/stage_launch.h"

bool stage_options_parse(const std::string& option, const std::function<std::string()>& value, std::string* problem) {
    if (option != "--stage-power-cut") return false;
    const std::string text = value();
    char* end = nullptr;
    const unsigned long long write_number = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || write_number == 0) {
        *problem = "--stage-power-cut takes a write number from 1";
    } else {
        stage_launch_set_power_cut(write_number);
    }
    return true;
}
