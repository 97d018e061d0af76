// The simulator's Bluetooth options:
//   --phone SCRIPT     a phone's actions at device times (models/coprocessor/phone_script.h)
//   --ble-uart PORT    a host port that acts as a bonded phone's UART service
//                      (models/coprocessor/ble_uart_bridge.h)
// The co-processor keeps its bonds in the data folder ("ble_bonds.txt").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct BleOptions {
    std::string phone_script;
    std::optional<uint16_t> uart_port;
};

// Takes `option` when it is one of these (reading its value through `value`); false otherwise.
// A bad value sets `problem`.
bool ble_options_parse(const std::string& option, const std::function<std::string()>& value, BleOptions* options,
                       std::string* problem);
// Before the co-processor is attached: where its bonds live.
void ble_options_prepare(const std::string& data_folder);
// After it is attached: schedules the script and opens the port. False (with `problem`) when
// the script does not parse or the port cannot be had.
bool ble_options_start(const BleOptions& options, std::string* problem);
