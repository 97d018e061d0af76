/*
 * Turns the Bluetooth options into calls on the co-processor models. Parsing only stores the
 * script and the port; nothing is scheduled or opened until ble_options_start.
 */
#include "ble_options.h"

#include "models/coprocessor/ble_channel.h"
#include "models/coprocessor/ble_uart_bridge.h"
#include "models/coprocessor/phone_script.h"
#include "models/coprocessor/timed_script.h"

bool ble_options_parse(const std::string& option, const std::function<std::string()>& value, BleOptions* options,
                       std::string* problem) {
    if (option == "--phone") {
        options->phone_script = value();
    } else if (option == "--ble-uart") {
        // Parsed as a long and limited to 65535 first, so the cast to uint16_t below cannot cut
        // off digits.
        long port = 0;
        if (!timed_script_number(value(), 0, 65535, &port)) {
            *problem = "--ble-uart takes a TCP port (0: a free one)";
        } else {
            options->uart_port = static_cast<uint16_t>(port);
        }
    } else {
        return false;
    }
    return true;
}

void ble_options_prepare(const std::string& data_folder) { coprocessor_ble_set_bond_file(data_folder + "/ble_bonds.txt"); }

bool ble_options_start(const BleOptions& options, std::string* problem) {
    if (!options.phone_script.empty()) {
        *problem = coprocessor_schedule_phone(options.phone_script);
        if (!problem->empty()) {
            *problem = "--phone: " + *problem;
            return false;
        }
    }
    // Tests whether a port was given, not its value: port 0 still starts the bridge.
    if (options.uart_port) *problem = ble_uart_bridge_start(*options.uart_port);
    // With neither option given nothing has written `problem`, so the caller must pass it in
    // empty.
    return problem->empty();
}
