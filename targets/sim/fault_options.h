// Faults a user can rehearse from the command line:
//   --link-faults SCRIPT   the co-processor link's faults at device times (coprocessor_schedule_faults)
//   --emmc-write-error N   the eMMC's N-th file write fails (repeatable)
//   --emmc-power-cut N     the power fails during the eMMC's N-th file write
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FaultOptions {
    std::string link_faults;
    std::vector<uint64_t> failing_writes;
    uint64_t power_cut_write = 0;  // 0: none
};

// Takes `option` when it is one of these (reading its value through `value`); false otherwise.
// A bad value sets `problem`.
bool fault_options_parse(const std::string& option, const std::function<std::string()>& value,
                         FaultOptions* options, std::string* problem);
// After the co-processor is attached: arms the faults. False (with `problem`) when the link
// script does not parse.
bool fault_options_start(const FaultOptions& options, std::string* problem);
