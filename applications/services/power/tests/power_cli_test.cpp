// The "power" command as a user types it: usage texts, argument checks, the information listings.
#include <gtest/gtest.h>

#include <string>

#include "cli/tests/cli_session.h"
#include "firmware_test.h"
#include "power_fixture.h"

namespace {

// Drives the power command through a simulated terminal session and compares the text it prints.
// Each scenario starts the service on modelled hardware, registers the command, types lines and
// gets back the answer with the echo and the prompt removed. The prompt constant marks where an
// answer ends, so it has to match the shell's output byte for byte.
const std::string kPrompt = "\r\n>: ";

// The terminal echoes the typed line before the command prints. For "power ch 2" the echo "power
// ch 2\r\n" is cut from the front and the prompt from the back, leaving the bare answer, which is
// empty for a silent success.
std::string answer_of(CliSession& session, const std::string& line) {
    std::string output = session.type(line + "\r");
    const std::string head = line + "\r\n";
    EXPECT_EQ(output.substr(0, head.size()), head) << output;
    EXPECT_TRUE(output.ends_with(kPrompt)) << output;
    return output.substr(head.size(), output.size() - head.size() - kPrompt.size());
}

template <typename Scenario>
void with_power_command(const PowerBoardConfig& config, Scenario scenario) {
    firmware_test_run([&] {
        start_power(config);
        CliRegistry* registry = system_registry_alloc();
        cli_registry_add_command_ex(registry, "power", CliCommandFlagDefault, power_cli, nullptr, 2048);
        {
            // The inner block ends the session before the registry it uses is freed.
            CliSession session(registry);
            scenario(session);
        }
        cli_registry_free(registry);
    });
}

const std::string kUsage =
    "Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\tinfo\t - power information\r\n\toff\t - shutdown power\r\n"
    "\treboot\t - reboot\r\n\tboot\t - reboot to DFU bootloader\r\n\tch\t - charge on/off\r\n"
    "\tch_current\t - charge current limit\r\n\tpd_info\t - USB PD info\r\n\tpd_set\t - Request USB PD profile\r\n";

TEST(PowerCli, UsageAndArgumentChecks) {
    with_power_command({}, [](CliSession& session) {
        // The rows share one session and run in order. A missing argument is reported as an empty
        // option, and an unknown subcommand prints the general usage. Charge current is refused at
        // both 0 and 1501 mA.
        const struct {
            const char* line;
            std::string answer;
        } cases[] = {
            {"power", kUsage},
            {"power charge", kUsage},
            {"power boot", "power boot: illegal option -- \r\nusage: power boot <u5|917>"},
            {"power reboot now", "power reboot: illegal option -- now\r\nusage: power reboot <sw|hw|u5|917>"},
            {"power ch 2", "power ch: illegal option -- 2\r\nusage: power ch <1|0>"},
            {"power ch_current 1501", "power ch_current: illegal option -- 1501\r\nusage: power ch_current <ma>"},
            {"power ch_current 0", "power ch_current: illegal option -- 0\r\nusage: power ch_current <ma>"},
            {"power pd_set 20001", "power pd_set: illegal option -- 20001\r\nusage: power pd_set <mv>"},
            {"power ch_current 700", ""},
            {"power reboot 917", ""},
        };
        for (const auto& c : cases) EXPECT_EQ(answer_of(session, c.line), c.answer) << c.line;
        // An empty answer alone does not prove an effect, so the charger model is asked whether
        // 700 mA arrived.
        EXPECT_EQ(with_models([] { return power_board_charger().charge_limit_ma(); }), 700u);
    });
}

TEST(PowerCli, InformationListings) {
    UsbSourceConfig usb;
    usb.rp_level = 3;
    usb.offers = {fixed_offer(5000, 3000), fixed_offer(9000, 2000), pps_offer(3300, 11000, 3000)};
    PowerBoardConfig config;
    config.usb = usb;
    with_power_command(config, [](CliSession& session) {
        // Gives the USB contract and the periodic readings time to settle before they are listed.
        dexi_delay_ms(3000);
        const std::string info = answer_of(session, "power info");
        EXPECT_TRUE(info.starts_with("state                         : charged\r\n"
                                     "BAT.level                     : 100%\r\n"))
            << info;
        // The line breaks around the text pin a whole line, so 9000 mV cannot match inside a
        // longer value or label.
        EXPECT_NE(info.find("\r\nUSB.voltage                   : 9000 mV\r\n"), std::string::npos) << info;
        EXPECT_NE(info.find("\r\nUSB.current_limit             : 2000 mA\r\n"), std::string::npos) << info;
        EXPECT_NE(info.find("\r\nBAT.NTC                       : 25.1C\r\n"), std::string::npos) << info;
        EXPECT_NE(info.find("\r\ncharger.fault_raw             : 00, 00\r\n"), std::string::npos) << info;
        EXPECT_TRUE(info.ends_with("charger.fault.THERM_SHUT      : 0\r\n")) << info;

        // Compared in full. Mode 2 is the one-based position of the 9000 mV offer, and the
        // programmable offer is listed as a voltage range.
        EXPECT_EQ(answer_of(session, "power pd_info"),
                  "PD.cc_line                    : 1\r\n"
                  "PD.passive_current_limit      : 3000 mA\r\n"
                  "PD.voltage                    : 9000 mV\r\n"
                  "PD.current                    : 2000 mA\r\n"
                  "PD.mode_id                    : 2\r\n"
                  "PD.capabilities_number        : 3\r\n"
                  "PD.cap_1                      : FIX 5000 mV 3000 mA\r\n"
                  "PD.cap_2                      : FIX 9000 mV 2000 mA\r\n"
                  "PD.cap_3                      : PPS 3300-11000 mV 3000 mA\r\n");
    });
}

}  // namespace
