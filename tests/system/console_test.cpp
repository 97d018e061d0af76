// The simulated board's console: a script piped into the program drives a shell on its standard
// output, while the log stays on standard error.
#include <gtest/gtest.h>

#include <string>

#include "boot/registry.h"
#include "cli/cli.h"
#include "sim_process.h"

namespace {

// Begins with a line break, so a check that uses it also demands that the prompt starts on a fresh
// line.
const std::string kPrompt = "\r\n>: ";

bool image_starts_the_command_line() {
    for(size_t index = 0; index < ORVEX_ON_SYSTEM_START_COUNT; index++) {
        if(ORVEX_ON_SYSTEM_START[index].callback == cli_on_system_start) return true;
    }
    return false;
}

class Console : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so an image without the hook
    // gives this one message instead of a string of missing outputs.
    void SetUp() override {
        if(!image_starts_the_command_line()) {
            FAIL() << "the image's start-up hooks do not run cli_on_system_start";
        }
    }

    SimRun run_script(const std::string& name, const std::string& script) {
        return run_sim({"--time", "virtual", "--console", "--stop-after", "3000", "--data",
                        fresh_folder(name)},
                       script);
    }
};

// The text from `start` on; fails the test when it is not there.
std::string from(const std::string& text, const std::string& start) {
    // The returned text begins with the match itself, so chained calls check order: each search
    // sees only what follows the previous find. After a miss the result is empty and the later
    // steps fail too.
    const size_t position = text.find(start);
    EXPECT_NE(position, std::string::npos) << "no \"" << start << "\" in:\n" << text;
    return position == std::string::npos ? "" : text.substr(position);
}

TEST_F(Console, AnswersAPipedCommandAfterThePrompt) {
    const SimRun run = run_script("uptime", "uptime\r");
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.console.find("Firmware version: "), std::string::npos) << run.console;
    // The uptime can be given exactly because the run is on virtual time and the piped command is
    // answered within its first second.
    EXPECT_TRUE(run.console.ends_with(kPrompt + "uptime\r\nUptime: 00d 00h 00m 00s" + kPrompt))
        << run.console;
    EXPECT_EQ(run.console.find("[I]"), std::string::npos) << "the log stays off the console";
    EXPECT_EQ(run.log.find("Uptime: "), std::string::npos);
}

TEST_F(Console, ScriptUsesHelpHistoryCompletionAndCtrlCDeterministically) {
    const std::string script = "help\r"
                               "echo one\r"
                               "\033[A\r"      // Up: the last command again
                               "upt\t\r"       // Tab completes the only match
                               "top\r\x03"     // Ctrl+C ends a running command
                               "nope\r";
    const SimRun run = run_script("script", script);
    EXPECT_EQ(run.status, 0) << run.log;
    std::string rest = from(run.console, ">: help\r\nAvailable commands:\r\n");
    // The trailing space keeps "free_blocks" from passing for "free".
    for(const char* name : {"echo", "free", "free_blocks", "log", "top", "uptime", "?", "exit", "help"}) {
        EXPECT_NE(rest.find(std::string(name) + " "), std::string::npos) << name;
    }
    // Up redraws the line: cursor to column 1, prompt and recalled command, then erase to the end
    // of the line.
    rest = from(rest, ">: echo one\r\none\r\n" + kPrompt + "\033[1G>: echo one\033[0K\r\none\r\n");
    // After completion the cursor goes to column 10: three characters of prompt and six of
    // "uptime" fill columns 1 to 9.
    rest = from(rest, ">: upt\033[1G>: uptime\033[0K\033[10G\r\nUptime: ");
    rest = from(rest, ">: top\r\n\033[1;1HThreads: ");
    // Ctrl+C makes "top" clear the rest of the screen and return to the prompt, where the unknown
    // command is then read.
    rest = from(rest, "\033[0J" + kPrompt + "nope\r\n\033[31mcould not find command `nope`");
    EXPECT_TRUE(rest.ends_with(kPrompt)) << rest;

    // The thread table shows host figures (stack addresses, CPU shares); all before it repeats.
    const SimRun again = run_script("script-again", script);
    const auto before_top = [](const std::string& console) { return console.substr(0, console.find(">: top")); };
    EXPECT_EQ(before_top(again.console), before_top(run.console))
        << "a piped script is answered the same way every time";
}

TEST_F(Console, InputTypedAfterASessionEndsGoesToTheNextOne) {
    // The literal is split after \x04 because a hex escape swallows every hex digit that follows,
    // and the "ec" of "echo" would count as two. That byte is Ctrl+D, which ends the second
    // session as "exit" ended the first.
    const SimRun run = run_script("after-exit", "exit\ruptime\r\x04" "echo two\r");
    EXPECT_EQ(run.status, 0) << run.log;
    std::string rest = from(run.console, kPrompt + "exit\r\n");
    rest = from(rest, "Firmware version: ");
    rest = from(rest, kPrompt + "uptime\r\nUptime: ");
    rest = from(rest, kPrompt + "^D");
    // The second greeting: the search starts at the "^D", past the one that opened the previous
    // session.
    rest = from(rest, "Firmware version: ");
    rest = from(rest, kPrompt + "echo two\r\ntwo\r\n");
    EXPECT_TRUE(rest.ends_with(kPrompt)) << rest;
}

TEST(ConsoleOption, WithoutItTheProgramPrintsNothingOnStandardOutput) {
    // A command is piped in all the same, so the empty output is due to the absent --console and
    // not to a lack of input.
    const SimRun run = run_sim({"--time", "virtual", "--stop-after", "500", "--data", fresh_folder("quiet")},
                               "uptime\r");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, "");
}

}  // namespace
