// Phone scripts (the simulator's --phone option): what a phone near the device does at chosen
// device times, items "MS:ACTION [ARGUMENTS]" separated by "," or ";":
//   phone-pair               a new phone connects and bonds (or the bonded one connects again)
//   phone-connect            the bonded phone connects again
//   phone-connect-unbonded   a phone without a bond connects
//   phone-disconnect         the phone leaves
//   phone-write SERVICE.CHAR HEX   the phone writes bytes (hexadecimal) into a characteristic,
//                            named as ble_characteristic_by_name knows them ("uart.rx", "2.0")
// The parser knows nothing of the machine, so it can be exercised on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PhoneScriptKind : uint8_t { Pair, Connect, ConnectUnbonded, Disconnect, Write };

struct PhoneScriptStep {
    uint64_t when_us;
    PhoneScriptKind kind;
    uint8_t service;
    uint8_t characteristic;
    std::vector<uint8_t> value;
    std::string text;  // the item as written
};

// Returns an empty text and appends the steps, or what is wrong.
std::string phone_script_parse(const std::string& script, std::vector<PhoneScriptStep>* steps);

// Schedules the steps on the device clock against the attached co-processor's channel 5; what
// stands in the way of a step when it comes is printed on the log port.
std::string coprocessor_schedule_phone(const std::string& script);
