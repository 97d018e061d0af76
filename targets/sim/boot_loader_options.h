// The co-processor's boot loader on the simulator's command line:
//   --boot-loader-faults SCRIPT   its faults at device times (coprocessor_schedule_boot_loader_faults)
// and its flash: the network-processor firmware it installed is kept in the data folder
// ("coprocessor-firmware.txt"), so the co-processor comes back with it on the next start.
#pragma once

#include <functional>
#include <string>

struct BootLoaderOptions {
    std::string faults;
};

// Takes `option` when it is one of these (reading its value through `value`); false otherwise.
bool boot_loader_options_parse(const std::string& option, const std::function<std::string()>& value,
                               BootLoaderOptions* options, std::string* problem);
// After the co-processor is attached: loads its flash from `data_folder` and arms the faults.
// False (with `problem`) when the script does not parse.
bool boot_loader_options_start(const BootLoaderOptions& options, const std::string& data_folder, std::string* problem);
