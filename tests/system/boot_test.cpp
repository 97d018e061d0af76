// The simulated device boots, logs its start-up in the log line format, and stops on time.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "sim_process.h"

namespace {

// "<tick> <colour>[<letter>][<tag>] <reset><message>"
std::string log_line(const std::string& letter_and_colour, const std::string& tag, const std::string& message) {
    // Builds a regular expression, not plain text: brackets are escaped here, and a message may
    // hold patterns such as "\\d+". The first argument carries the colour code and the letter
    // together, as in kInfo and kWarn.
    return "\\d+ " + letter_and_colour + "\\[" + tag + "\\] \x1b\\[0m" + message;
}

const std::string kInfo = "\x1b\\[0;32m\\[I\\]";
const std::string kWarn = "\x1b\\[0;33m\\[W\\]";

// regex_match has to cover the whole line, so an empty message matches only a line with nothing
// after the colour reset, and extra text at the end of a line is a mismatch.
bool has_line(const SimRun& run, const std::string& pattern) {
    const std::regex expression(pattern);
    for (const std::string& line : lines_of(run.log)) {
        if (std::regex_match(line, expression)) return true;
    }
    return false;
}

TEST(Boot, VirtualRunPrintsTheStartUpAndEndsAtTheStopTime) {
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "2000", "--data", fresh_folder("boot")});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(has_line(run, log_line(kInfo, "Orvex", ""))) << run.log;  // the banner's first line
    // These banner lines carry no tick or tag, so they are searched for in the raw log instead of
    // through has_line.
    EXPECT_NE(run.log.find("\r\n\tFirmware version:\t"), std::string::npos) << run.log;
    EXPECT_TRUE(std::regex_search(run.log, std::regex("\tGit Commit:\t\t[0-9a-f]+ \\(0\\)"))) << run.log;
    // The numbers of services and hooks are left open, so adding a service does not break the
    // test.
    for (const auto& [tag, message] : std::vector<std::pair<std::string, std::string>>{
             {"Orvex", "Boot mode 0"},
             {"SvcStartup", "Starting \\d+ services"},
             {"SvcStartup", "Running \\d+ startup hooks"},
             {"Orvex", "Startup complete"}}) {
        EXPECT_TRUE(has_line(run, log_line(kInfo, tag, message))) << message << "\n" << run.log;
    }
}

// Separate new folders give both runs the same starting state; with a shared one, the second would
// start from what the first had stored. The whole text is compared, ticks included, so a change in
// thread order or timing shows up too.
TEST(Boot, TwoVirtualRunsOfOneScenarioLogTheSame) {
    const SimRun first = run_sim({"--time", "virtual", "--stop-after", "5000", "--data", fresh_folder("same-1")});
    const SimRun second = run_sim({"--time", "virtual", "--stop-after", "5000", "--data", fresh_folder("same-2")});
    EXPECT_EQ(first.status, 0) << first.log;
    EXPECT_EQ(second.status, 0) << second.log;
    EXPECT_EQ(first.log, second.log);
}

TEST(Boot, RealTimeRunStopsAfterItsTime) {
    // No --time option is given: real time is the default.
    const SimRun run = run_sim({"--stop-after", "2000", "--data", fresh_folder("real")});
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_TRUE(has_line(run, log_line(kInfo, "Orvex", "Startup complete"))) << run.log;
}

TEST(Boot, LogFileOptionSendsTheLogPortToAFile) {
    const std::string folder = fresh_folder("logfile");
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "100", "--data", folder, "--log", folder + "/port.log"});
    EXPECT_EQ(run.status, 0);
    // The log port is the only thing expected on this output, so once it goes to a file nothing
    // may remain here.
    EXPECT_EQ(run.log, "");
    std::ifstream file(folder + "/port.log");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Startup complete"), std::string::npos);
}

// Covers a bad value, a time that is not a number, an unknown option, and an option whose value is
// absent.
TEST(Boot, BadOptionsAreRefusedWithUsage) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--time", "sideways"}, {"--stop-after", "soon"}, {"--bogus"}, {"--data"}}) {
        const SimRun run = run_sim(arguments);
        EXPECT_EQ(run.status, 2) << arguments[0];
        EXPECT_NE(run.log.find("usage:"), std::string::npos);
    }
}

// The non-volatile block as the board keeps it: magic, version, flags, boot mode.
void write_nvm(const std::string& folder, uint8_t boot_mode) {
    // The magic 0xB00B0005 is stored lowest byte first, the version 1 follows at byte 4, the flags
    // at 8 and the boot mode at 12. Bytes not listed are zero.
    const uint8_t block[24] = {0x05, 0x00, 0x0B, 0xB0, 1, 0, 0, 0, 0, 0, 0, 0, boot_mode};
    std::ofstream(folder + "/nvm.bin", std::ios::binary).write(reinterpret_cast<const char*>(block), sizeof block);
}

uint8_t read_boot_mode(const std::string& folder) {
    std::ifstream file(folder + "/nvm.bin", std::ios::binary);
    // Zeroed first, so bytes that the file does not supply read as 0, which is also the normal
    // boot mode.
    char block[24] = {};
    file.read(block, sizeof block);
    return static_cast<uint8_t>(block[12]);
}

TEST(Boot, UpdateBootModeIsConsumedAndTheDeviceBootsNormally) {
    const std::string folder = fresh_folder("update");
    write_nvm(folder, 1);
    // Update mode without a prepared installation: the boot path finds no pointer and resets.
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "1000", "--data", folder});
    // Status 3 is the exit status of a device that restarts, the same as after a factory reset.
    EXPECT_EQ(run.status, 3) << run.log;
    // The mode has to be cleared before the reset; otherwise each later start would enter the
    // update path again.
    EXPECT_EQ(read_boot_mode(folder), 0);
    EXPECT_NE(run.log.find("[UpdateBoot] Update not started: no usable pointer file"), std::string::npos) << run.log;

    // Same folder, so this is the next start of the same device. It must reach the end of start-up
    // without the update code logging anything.
    const SimRun next = run_sim({"--time", "virtual", "--stop-after", "1000", "--data", folder});
    EXPECT_EQ(next.status, 0) << next.log;
    EXPECT_TRUE(has_line(next, log_line(kInfo, "Orvex", "Startup complete"))) << next.log;
    EXPECT_EQ(next.log.find("UpdateBoot"), std::string::npos);
}

TEST(Boot, ForeignNonVolatileBlockIsReinitialised) {
    const std::string folder = fresh_folder("foreign");
    // 24 bytes of 0xff have the right size but not the magic, so the content alone decides that
    // the block is replaced.
    std::ofstream(folder + "/nvm.bin", std::ios::binary) << std::string(24, '\xff');
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "100", "--data", folder});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_boot_mode(folder), 0);
    std::ifstream file(folder + "/nvm.bin", std::ios::binary);
    char magic[4] = {};
    file.read(magic, 4);
    // The length 4 is given because the second byte is zero, where a plain C string would end.
    EXPECT_EQ(std::string(magic, 4), std::string("\x05\x00\x0B\xB0", 4));
}

}  // namespace
