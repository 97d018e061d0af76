// The "power" command: information, switch-off, reboots, charging and Power Delivery requests.
// Runs in the command's own thread and reaches the service through its API.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "power/power.h"
#include "toolbox/property.h"

namespace {

// Takes the first word of the argument string as the subcommand and lets the matching branch parse
// the rest, call the service and print. The info commands copy a snapshot from the service and
// print it as key and value lines through a shared printer. Numbers are range-checked before they
// reach the service, and a bad argument prints a usage line instead. Every branch of power_cli
// falls through to one cleanup at its end.
constexpr uint32_t kOffFirstWaitMs = 100;
constexpr uint32_t kOffRetryMs = 1000;
// Must not exceed kPowerChargeCurrentLimitMaxMa, because power_set_charge_current fails a check
// above that limit instead of returning an error.
constexpr int kChargeCurrentMaxMa = 1500;
constexpr int kPdVoltageMaxMv = 20000;

void power_cli_print_usage() {
    printf("Usage:\r\n");
    printf("power <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tinfo\t - power information\r\n");
    printf("\toff\t - shutdown power\r\n");
    printf("\treboot\t - reboot\r\n");
    printf("\tboot\t - reboot to DFU bootloader\r\n");
    printf("\tch\t - charge on/off\r\n");
    printf("\tch_current\t - charge current limit\r\n");
    printf("\tpd_info\t - USB PD info\r\n");
    printf("\tpd_set\t - Request USB PD profile\r\n");
}

// Has the signature the property context expects of its output callback; the last two parameters
// are not needed for plain lines.
void print_property(const char* key, const char* value, bool, void*) { printf("%-30s: %s\r\n", key, value); }

// Owns the two strings the property context works with and frees them when the command function
// returns. Copying is deleted because two copies would free the same strings twice.
struct PropertyPrinter {
    PropertyPrinter() {
        context.key = dexi_string_alloc();
        context.value = dexi_string_alloc();
        context.out = print_property;
        context.sep = '.';
        context.last = false;
        context.context = nullptr;
    }
    ~PropertyPrinter() {
        dexi_string_free(context.key);
        dexi_string_free(context.value);
    }
    PropertyPrinter(const PropertyPrinter&) = delete;
    PropertyPrinter& operator=(const PropertyPrinter&) = delete;
    PropertyValueContext context;
};

// Locates one flag in the two raw fault bytes, with bit 0 as the lowest.
struct FaultBit {
    const char* name;
    uint8_t byte;
    uint8_t bit;
};

// Raw bytes 20, 04 show VBAT_OVP and THERM_SHUT as 1 and the rest as 0. Bits 3, 1 and 0 of the
// second byte have no entry and appear only in fault_raw.
constexpr FaultBit kFaultBits[] = {
    {"IBAT_REG", 0, 7},   {"VBUS_OVP", 0, 6}, {"VBAT_OVP", 0, 5}, {"IBUS_OCP", 0, 4}, {"IBAT_OCP", 0, 3},
    {"CONV_OCP", 0, 2},   {"VAC2_OVP", 0, 1}, {"VAC1_OVP", 0, 0}, {"VSYS_SHORT", 1, 7}, {"VSYS_OVP", 1, 6},
    {"OTG_OVP", 1, 5},    {"OTG_UVP", 1, 4},  {"THERM_SHUT", 1, 2},
};

// "charged" is shown for a battery the charger has finished charging while USB still feeds it.
const char* state_text(const PowerInfo& info) {
    // Charging is tested first, so it wins if both flags are set.
    if (info.is_charging) return "charging";
    if (info.is_full_charged) return "charged";
    return "discharging";
}

void power_cli_info(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    PropertyPrinter printer;
    PropertyValueContext* ctx = &printer.context;
    uint8_t status[5];
    uint8_t fault[2];
    // The copy lengths come from the local arrays, so the charger structures must be at least 5
    // and 2 bytes long. Copying gives plain bytes for the hex output and the bit tests.
    std::memcpy(status, &info.debug.charger_status, sizeof(status));
    std::memcpy(fault, &info.debug.charger_fault, sizeof(fault));
    // The number before the keys says how many key parts follow: 1 here, 2 for "BAT" and "level",
    // 3 for the fault flags. It must match, or a key would be taken for a value. The casts further
    // down make each value fit its format, since uint32_t is not unsigned int on every platform.
    property_value_out(ctx, nullptr, 1, "state", state_text(info));
    property_value_out(ctx, "%u%%", 2, "BAT", "level", info.charge);
    property_value_out(ctx, "%.0f mV", 2, "BAT", "voltage", static_cast<double>(info.voltage_battery));
    property_value_out(ctx, "%d mA", 2, "BAT", "current", static_cast<int>(info.current_battery));
    // The snapshot holds a thermistor percent in this field, so it has to be converted before it
    // can be shown in degrees.
    property_value_out(ctx, "%.1fC", 2, "BAT", "NTC",
                       static_cast<double>(power_get_temperature_battery_celsius(info.temperature_battery)));
    property_value_out(ctx, "%.0f mV", 2, "USB", "voltage", static_cast<double>(info.voltage_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current", static_cast<unsigned>(info.current_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current_limit", static_cast<unsigned>(info.charge_ilim_usb));
    property_value_out(ctx, "%u", 2, "charger", "enabled", info.charge_enabled ? 1u : 0u);
    property_value_out(ctx, "%u mA", 2, "charger", "current_limit", static_cast<unsigned>(info.charge_ilim_battery));
    property_value_out(ctx, "%.1fC", 2, "charger", "temperature", static_cast<double>(info.temperature_charger));
    property_value_out(ctx, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", status[0], status[1], status[2],
                       status[3], status[4]);
    property_value_out(ctx, "%02X, %02X", 2, "charger", "fault_raw", fault[0], fault[1]);
    for (const FaultBit& bit : kFaultBits) {
        property_value_out(ctx, "%u", 3, "charger", "fault", bit.name, (fault[bit.byte] >> bit.bit) & 1u);
    }
}

void power_cli_pd_info(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    PropertyPrinter printer;
    PropertyValueContext* ctx = &printer.context;
    property_value_out(ctx, "%u", 2, "PD", "cc_line", info.cc_line);
    property_value_out(ctx, "%u mA", 2, "PD", "passive_current_limit", static_cast<unsigned>(info.passive_mode_current));
    property_value_out(ctx, "%u mV", 2, "PD", "voltage", static_cast<unsigned>(info.voltage_set));
    property_value_out(ctx, "%u mA", 2, "PD", "current", static_cast<unsigned>(info.current_max));
    property_value_out(ctx, "%u", 2, "PD", "mode_id", info.cap_id);
    property_value_out(ctx, "%u", 2, "PD", "capabilities_number", info.cap_number);
    // The second condition keeps the index inside the seven-entry array whatever count the
    // snapshot holds.
    for (uint8_t i = 0; i < info.cap_number && i < kPowerPdCapabilityMax; i++) {
        const PowerPdCapabilityEntry& cap = info.cap[i];
        char name[16];
        // Named after the position in the source's message and not the loop index, so the number
        // can be compared with mode_id. Positions may skip, for example cap_1 followed by cap_3.
        snprintf(name, sizeof(name), "cap_%u", cap.pdo_id);
        // A fixed supply has equal minimum and maximum voltages, so one value is enough; a
        // programmable one prints its range.
        if (cap.is_fixed) {
            property_value_out(ctx, "FIX %u mV %u mA", 2, "PD", name, static_cast<unsigned>(cap.voltage_max),
                               static_cast<unsigned>(cap.current_max));
        } else {
            property_value_out(ctx, "PPS %u-%u mV %u mA", 2, "PD", name, static_cast<unsigned>(cap.voltage_min),
                               static_cast<unsigned>(cap.voltage_max), static_cast<unsigned>(cap.current_max));
        }
    }
}

// Blocks this command's thread until the cable is out: power_off returns false while USB is
// present, and the loop asks again every second. It returns once the switch-off is queued, so the
// cleanup in power_cli may still run.
void power_cli_off(Power* power) {
    printf("Disconnect USB for shutdown\r\n");
    dexi_delay_ms(kOffFirstWaitMs);
    while (!power_off(power)) dexi_delay_ms(kOffRetryMs);
}

struct WordMode {
    const char* word;
    PowerRebootMode mode;
};

constexpr WordMode kRebootWords[] = {
    {"sw", PowerRebootNormal}, {"hw", PowerRebootHardware}, {"u5", PowerRebootNormalU5}, {"917", PowerRebootNormal917}};
constexpr WordMode kBootWords[] = {{"u5", PowerRebootDfuU5}, {"917", PowerRebootDfu917}};

// Taking the array by reference lets the compiler supply its length, so one function serves both
// word tables. Without a match it returns false and leaves the mode untouched, so callers use the
// mode only after true.
template <size_t N>
bool find_mode(const WordMode (&table)[N], DexiString* word, PowerRebootMode* mode) {
    for (const WordMode& entry : table) {
        if (dexi_string_equal_str(word, entry.word)) {
            *mode = entry.mode;
            return true;
        }
    }
    return false;
}

// One number in [min, max] as the only argument; `shown` keeps the argument for the usage line.
bool read_number(DexiString* args, int min, int max, int* value, DexiString* shown) {
    // The copy comes before parsing because parsing trims the argument off args; the usage line
    // can then show what was typed. The range is compared only once a number was read.
    dexi_string_set(shown, args);
    return args_read_int_and_trim(args, value) && *value >= min && *value <= max;
}

}  // namespace

void power_cli(PipeSide*, DexiString* args, void*) {
    auto* power = static_cast<Power*>(dexi_record_open(RECORD_POWER));
    DexiString* command = dexi_string_alloc();
    DexiString* word = dexi_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    PowerRebootMode mode{};
    int number = 0;
    if (!has_command) {
        power_cli_print_usage();
    } else if (dexi_string_equal_str(command, "info")) {
        power_cli_info(power);
    } else if (dexi_string_equal_str(command, "pd_info")) {
        power_cli_pd_info(power);
    } else if (dexi_string_equal_str(command, "off")) {
        power_cli_off(power);
    } else if (dexi_string_equal_str(command, "reboot")) {
        // A bare "power reboot" falls back to "sw", which maps to PowerRebootNormal.
        if (!args_read_string_and_trim(args, word)) dexi_string_set_str(word, "sw");
        if (find_mode(kRebootWords, word, &mode)) {
            power_reboot(power, mode);
        } else {
            cli_print_usage("power reboot", "<sw|hw|u5|917>", dexi_string_get_cstr(word));
        }
    } else if (dexi_string_equal_str(command, "boot")) {
        // The result can be ignored because there is no default here: without a word nothing in
        // kBootWords matches, and the usage line is printed.
        args_read_string_and_trim(args, word);
        if (find_mode(kBootWords, word, &mode)) {
            power_reboot(power, mode);
        } else {
            cli_print_usage("power boot", "<u5|917>", dexi_string_get_cstr(word));
        }
    } else if (dexi_string_equal_str(command, "ch")) {
        // Only 0 and 1 get through, so a 2 prints the usage instead of counting as on or off.
        if (read_number(args, 0, 1, &number, word)) {
            power_charge_enable(power, number == 1);
        } else {
            cli_print_usage("power ch", "<1|0>", dexi_string_get_cstr(word));
        }
    } else if (dexi_string_equal_str(command, "ch_current")) {
        // Zero is refused, and 1501 ends in the usage line instead of the service's check. The
        // lower bound of 1 also means the cast to unsigned cannot wrap a negative number.
        if (read_number(args, 1, kChargeCurrentMaxMa, &number, word)) {
            power_set_charge_current(power, static_cast<uint32_t>(number));
        } else {
            cli_print_usage("power ch_current", "<ma>", dexi_string_get_cstr(word));
        }
    } else if (dexi_string_equal_str(command, "pd_set")) {
        // Success prints nothing, and the service ignores the request without a battery; pd_info
        // shows the voltage in use.
        if (read_number(args, 1, kPdVoltageMaxMv, &number, word)) {
            power_set_pd_mode(power, static_cast<uint32_t>(number));
        } else {
            cli_print_usage("power pd_set", "<mv>", dexi_string_get_cstr(word));
        }
    } else {
        power_cli_print_usage();
    }
    // Each branch ends up here, so a new one must not return early, or it would leak both strings
    // and leave the record open.
    dexi_string_free(word);
    dexi_string_free(command);
    dexi_record_close(RECORD_POWER);
}
