/*
 * Turns fault options into settings first and arms them in the device models later, so parsing
 * needs no running model. Both steps report trouble as text in `problem`, but a bad write number
 * still counts as a recognised option.
 */
#include "fault_options.h"

#include <cerrno>
#include <cstdlib>

#include "models/coprocessor/coprocessor.h"
#include "models/emmc.h"

namespace {

// A write number: a whole number from 1.
bool parse_write_number(const std::string& text, uint64_t* number) {
    // Digits only, because strtoull would also accept leading spaces and signs, and turn "-1" into
    // a huge number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but never clears it, so an older error would reject a good
    // number.
    errno = 0;
    *number = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && *number > 0;
}

}  // namespace

bool fault_options_parse(const std::string& option, const std::function<std::string()>& value,
                         FaultOptions* options, std::string* problem) {
    if (option == "--link-faults") {
        options->link_faults = value();
    } else if (option == "--emmc-write-error" || option == "--emmc-power-cut") {
        uint64_t number = 0;
        if (!parse_write_number(value(), &number)) {
            *problem = option + " takes the number of a write, counted from 1";
        } else if (option == "--emmc-write-error") {
            options->failing_writes.push_back(number);
        } else {
            // A repeated option replaces the earlier cut, while failing writes add up.
            options->power_cut_write = number;
        }
    } else {
        return false;
    }
    return true;
}

bool fault_options_start(const FaultOptions& options, std::string* problem) {
    emmc_clear_write_faults();
    for (uint64_t number : options.failing_writes) emmc_fail_write(number);
    if (options.power_cut_write != 0) emmc_cut_power_at_write(options.power_cut_write);
    if (options.link_faults.empty()) return true;
    *problem = coprocessor_schedule_faults(options.link_faults);
    if (problem->empty()) return true;
    *problem = "--link-faults: " + *problem;
    return false;
}
