/*
 * Stores the fault script while the command line is read and hands it to the co-processor model at
 * start, where its syntax is first judged.
 */
#include "boot_loader_options.h"

#include "models/coprocessor/coprocessor.h"

bool boot_loader_options_parse(const std::string& option, const std::function<std::string()>& value,
                               BootLoaderOptions* options, std::string* problem) {
    if (option != "--boot-loader-faults") return false;
    options->faults = value();
    if (options->faults.empty()) *problem = "--boot-loader-faults takes a script";
    return true;
}

bool boot_loader_options_start(const BootLoaderOptions& options, const std::string& data_folder, std::string* problem) {
    // Comes before the early return because the firmware is kept in the data folder even when no
    // faults were asked for.
    coprocessor_keep_firmware_in(data_folder + "/coprocessor-firmware.txt");
    if (options.faults.empty()) return true;
    *problem = coprocessor_schedule_boot_loader_faults(options.faults);
    if (problem->empty()) return true;
    *problem = "--boot-loader-faults: " + *problem;
    return false;
}
