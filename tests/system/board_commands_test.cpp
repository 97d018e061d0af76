// The board commands typed on the simulator's console: the debug flag bringing the debug commands
// and keeping them across restarts, device information from the OTP file, programming OTP, and
// the factory reset.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "boot/registry.h"
#include "cli/cli.h"
#include "sim_process.h"

namespace {

// Types `script` on the console of a new simulator process, where "\r" is the Enter key. State
// passes from one call to the next only through `folder`, so calling again with the same folder
// acts as a restart of the same device.
SimRun run_script(const std::string& folder, const std::string& script, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--time", "virtual", "--console", "--stop-after", "3000", "--data", folder};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_sim(arguments, script);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Looks each command up by name in the image's own table, so a command that was not linked in
// fails here too, not only one with a different stack size.
TEST(BoardCommands, RunOnTheDefaultCommandStack) {
    for (const char* name : {"device_info", "sysctl", "display", "status_lights", "light_sensor", "audio", "sl_cli"}) {
        const CliCommandDescriptor* found = nullptr;
        for (size_t index = 0; index < ORVEX_CLI_COMMANDS_COUNT; index++) {
            if (std::string(ORVEX_CLI_COMMANDS[index].name) == name) found = &ORVEX_CLI_COMMANDS[index];
        }
        // Has to be an ASSERT: the next line dereferences the pointer.
        ASSERT_NE(found, nullptr) << name << " is not in the image's command table";
        EXPECT_EQ(found->stack_depth, kCliCommandDefaultStackSize) << name;
    }
}

// The same unlock command is typed twice, before and after "sysctl debug 1". The first time it
// gets the usage text, which lists only the debug command; the second time it is carried out.
TEST(BoardCommands, SysctlDebugBringsTheDebugCommandsAndTheyStayAcrossRestarts) {
    const std::string folder = fresh_folder("sysctl");
    const SimRun run = run_script(folder,
                                  "help\rsysctl storage_bkp_unlock 1\rsysctl debug 1\rhelp\r"
                                  "sysctl storage_bkp_unlock 1\rsysctl debug x\r");
    const std::string before = answer_to(run.console, "help");
    // The last argument picks which occurrence of the command is meant, counted from 0, so 1 is
    // the second "help".
    const std::string after = answer_to(run.console, "help", 1);
    for (const char* command : {"gpio", "factory_reset", "otp"}) {
        EXPECT_FALSE(contains(before, command)) << command;
        EXPECT_TRUE(contains(after, command)) << command;
    }
    EXPECT_EQ(answer_to(run.console, "sysctl storage_bkp_unlock 1"),
              "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode");
    EXPECT_EQ(answer_to(run.console, "sysctl debug 1"), "Debug enabled.");
    EXPECT_EQ(answer_to(run.console, "sysctl storage_bkp_unlock 1", 1), "Backup storage unlocked.");
    EXPECT_EQ(answer_to(run.console, "sysctl debug x"), "sysctl debug: illegal option -- x\r\nusage: sysctl debug <1|0>");

    // The first "help" comes before any sysctl command, so it can list the debug commands only if
    // the flag was kept in the folder. The second shows that switching debug off takes effect
    // without a restart.
    const SimRun restarted = run_script(folder, "help\rsysctl debug 0\rhelp\r");
    EXPECT_TRUE(contains(answer_to(restarted.console, "help"), "factory_reset"));
    EXPECT_EQ(answer_to(restarted.console, "sysctl debug 0"), "Debug disabled.");
    EXPECT_FALSE(contains(answer_to(restarted.console, "help", 1), "factory_reset"));
}

TEST(BoardCommands, DeviceInfoListsTheBoardAndOtpProgrammingChecksAndAsksFirst) {
    const std::string folder = fresh_folder("otp");
    // Nothing has been programmed yet in this new folder, so the model reads "Unknown" and the
    // signature "null".
    const SimRun blank = run_script(folder, "device_info\r");
    const std::string info = answer_to(blank.console, "device_info");
    EXPECT_TRUE(contains(info, "name                          : KUVO Bar\r\n"));
    EXPECT_TRUE(contains(info, "u5_otp1_model                 : Unknown\r\n"));
    EXPECT_TRUE(contains(info, "u5_usb_mac                    : 02:4b:56:3a:31:34\r\n"));
    EXPECT_TRUE(contains(info, "u5_otp4_otp2_sig              : null\r\n"));
    EXPECT_TRUE(contains(info, "sl_intercom_status            : "));

    // The "n" and "y" after a "\r" answer the confirmation prompt and need no Enter. Order
    // matters: the cancelled attempt must leave OTP2 blank for the lower-case command to program,
    // and the last command must find it already written.
    const SimRun run = run_script(folder,
                                  "sysctl debug 1\r"
                                  "otp program OTP2 1337020100\rn"
                                  "otp program OTP3 1337020100\r"
                                  "otp program OTP1 133\r"
                                  "otp program OTP2 1337\r"
                                  "otp program otp2 1337020100\ry"
                                  "otp dump OTP2\r"
                                  "otp dump OTP9\r"
                                  "otp program OTP2 1337020100\ry");
    // The bytes 13 37 02 01 00 are read as a little-endian magic 0x3713, index 2 and version 1;
    // the last 00 is the content after the four-byte header.
    EXPECT_EQ(answer_to(run.console, "otp program OTP2 1337020100"),
              "OTP header validated: magic=0x3713, index=2, version=1\r\n"
              "Warning! This operation is irreversible! Are you sure? y/n\r\n\r\nCancelled.");
    EXPECT_EQ(answer_to(run.console, "otp program OTP3 1337020100"),
              "Error: OTP index mismatch - data contains index 2, but writing to OTP3");
    // Three digits do not make whole bytes, so the usage text appears before any header check.
    EXPECT_EQ(answer_to(run.console, "otp program OTP1 133"), "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>");
    // "1337" is well-formed hex but only two bytes, so it passes the digit check and fails on the
    // header length.
    EXPECT_EQ(answer_to(run.console, "otp program OTP2 1337"), "Error: Data too short for OTP header (min 4 bytes)");
    EXPECT_TRUE(contains(answer_to(run.console, "otp program otp2 1337020100"), "Programming OTP...\r\nDone"));
    // The block is 128 bytes, or 256 digits: 10 digits were programmed and the other 246 still
    // read as f.
    EXPECT_EQ(answer_to(run.console, "otp dump OTP2"), "1337020100" + std::string(246, 'f'));
    EXPECT_EQ(answer_to(run.console, "otp dump OTP9"), "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>");
    // Index 1 skips the cancelled attempt with the same text. Even identical data is refused once
    // the block has been written.
    EXPECT_TRUE(contains(answer_to(run.console, "otp program OTP2 1337020100", 1), "Programming error"));
    // OTP2 starts at 0x80, right after the 128 bytes of OTP1. The explicit length 5 is needed
    // because the last byte is zero and would otherwise end the string early.
    EXPECT_EQ(read_file(folder + "/otp.bin").substr(0x80, 5), std::string("\x13\x37\x02\x01\x00", 5));

    // A file given with --otp: a valid OTP1 names the model.
    std::string image(0x80, '\xff');
    // Four header bytes with index 1, four zeros, the six address bytes at offset 8, the eight
    // characters of the model at 14, and from 22 the bytes 1, 7, 2, 3, which device_info prints as
    // 1.F7.B2.C3.
    const char otp1[] = "\x13\x37\x01\x01\0\0\0\0\x02\x11\x22\x33\x44\x55KVB-0001\x01\x07\x02\x03";
    // 26 is the array without its closing zero, so the byte after the record stays 0xff like the
    // rest of the blank block.
    image.replace(0, 26, otp1, 26);
    const std::string otp_file = folder + "/factory.otp";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // simulator opens it.
    std::ofstream(otp_file, std::ios::binary) << image;
    const SimRun factory = run_script(folder, "device_info\r", {"--otp", otp_file});
    const std::string factory_info = answer_to(factory.console, "device_info");
    EXPECT_TRUE(contains(factory_info, "u5_otp1_model                 : KVB-0001\r\n"));
    EXPECT_TRUE(contains(factory_info, "u5_otp1_version_code          : 1.F7.B2.C3\r\n"));
    EXPECT_TRUE(contains(factory_info, "u5_usb_mac                    : 02:11:22:33:44:55\r\n"));
}

TEST(BoardCommands, GpioAndFactoryResetCheckTheirArgumentsAndTheResetWipesTheCard) {
    const std::string folder = fresh_folder("factory");
    // Debug comes first, since gpio and factory_reset exist only with it. The "n" declines the
    // reset, and write_chunk then takes exactly the four bytes "data" as file content, without
    // Enter.
    const SimRun run = run_script(folder,
                                  "sysctl debug 1\r"
                                  "gpio en_audio 1\rgpio en_audio 2\rgpio nowhere 1\r"
                                  "factory_reset -x\rfactory_reset --help\rfactory_reset\rn"
                                  "storage write_chunk /ext/user.txt 4\rdata");
    EXPECT_EQ(answer_to(run.console, "gpio en_audio 1"), "Pin en_audio => 1");
    const std::string usage = "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp, en_front_disp, en_audio";
    EXPECT_EQ(answer_to(run.console, "gpio en_audio 2"), usage);
    EXPECT_EQ(answer_to(run.console, "gpio nowhere 1"), usage);
    const std::string help = "Usage: factory_reset [options]\r\nOptions:\r\n"
                             "  -s, --shipping-mode    Enter shipping mode after performing reset\r\n"
                             "  -h, --help             Show this help message";
    EXPECT_EQ(answer_to(run.console, "factory_reset -x"), "Unknown argument: -x\r\n" + help);
    EXPECT_EQ(answer_to(run.console, "factory_reset --help"), help);
    EXPECT_EQ(answer_to(run.console, "factory_reset"),
              "Warning! This will wipe all the data from the device! Are you sure? y/n\r\n\r\nCancelled");
    // The card's /ext is the folder "ext" on the host, so the test can look at the file directly.
    // It must exist here, or its absence after the reset would prove nothing.
    EXPECT_EQ(read_file(folder + "/ext/user.txt"), "data");

    // No "sysctl debug 1" is needed this time, because the flag is kept in the folder from the run
    // before.
    const SimRun reset = run_script(folder, "factory_reset -s\ry");
    EXPECT_EQ(reset.status, 3);  // the device restarted
    EXPECT_TRUE(contains(reset.console, "Formatting EMMC...\r\nEMMC was successfully formatted\r\n"));
    EXPECT_TRUE(read_file(folder + "/ext/user.txt").empty());
    const std::string nvm = read_file(folder + "/nvm.bin");
    // Guards the index below. The block is 24 bytes, as write_nvm in boot_test.cpp lays it out,
    // with the flags starting at byte 8.
    ASSERT_EQ(nvm.size(), 24u);
    // Both bits of the mask must be set, while the other flags are ignored. Debug therefore
    // outlasts the wipe of the card.
    EXPECT_EQ(static_cast<uint8_t>(nvm[8]) & 0x09, 0x09);  // debug and reboot-into-shipping-mode
}

}  // namespace
