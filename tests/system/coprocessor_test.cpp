// The simulated board's co-processor as a person meets it: its console through "sl_cli", and keys
// pressed by a script (--keys) reaching "input dump".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/registry.h"
#include "cli/cli.h"
#include "cli_intercom/cli_intercom.h"
#include "input/input.h"
#include "intercom/intercom.h"
#include "sim_process.h"

namespace {

// Runs the simulator with typed console lines and scripted key events, then compares its exit
// status, log and console text with what is expected. The two table lookups serve the fixture,
// which calls them before each of its tests, so an image built without the needed services or
// commands fails with one clear message rather than a console mismatch. The refusal test is a
// plain TEST outside the fixture and runs whatever the tables list.
bool image_starts(OrvexInternalApplicationEntry service) {
    for (size_t index = 0; index < ORVEX_SERVICES_COUNT; index++) {
        if (ORVEX_SERVICES[index].app == service) return true;
    }
    return false;
}

// Compares by content, because equal string literals need not share an address; the service lookup
// can compare function pointers directly.
bool image_has_command(const char* name) {
    for (size_t index = 0; index < ORVEX_CLI_COMMANDS_COUNT; index++) {
        if (std::strcmp(ORVEX_CLI_COMMANDS[index].name, name) == 0) return true;
    }
    return false;
}

class Coprocessor : public testing::Test {
protected:
    void SetUp() override {
        // All five entries are required. FAIL() is fatal, and googletest does not run the test
        // body after a fatal failure in SetUp.
        if (!image_starts(intercom_srv) || !image_starts(cli_intercom_srv) || !image_starts(input_srv) ||
            !image_has_command("sl_cli") || !image_has_command("input")) {
            FAIL() << "the image's tables do not list the intercom, bridge and input services and commands";
        }
    }
};

TEST_F(Coprocessor, SlCliOpensTheCoprocessorsConsole) {
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "5000", "--data",
                                fresh_folder("sl-cli")},
                               "sl_cli\rdevice_info\r");
    EXPECT_EQ(run.status, 0) << run.log;
    // The match spans both prompts, so it proves that the second command was typed at the
    // co-processor's prompt. Its position is where the version search starts.
    const size_t session = run.console.find(">: sl_cli\r\n\r\n917>: device_info\r\n");
    ASSERT_NE(session, std::string::npos) << run.console;
    EXPECT_NE(run.console.find("sl_nwp_firmware               : b0.2.14.0.5.0.21\r\n", session), std::string::npos)
        << run.console;
    // No exit was typed, so the session must still be open at its own prompt when the run stops.
    EXPECT_TRUE(run.console.ends_with("\r\n917>: ")) << run.console;
}

// The mode switch stands somewhere from the start: the co-processor reports it once the link is up
// (the dump, typed at once, sees it), then each move; a "move" to where it stands is none. A wheel
// turn of three steps is three Downs.
TEST_F(Coprocessor, KeysOfAScriptReachInputDump) {
    const SimRun run = run_sim({"--time", "virtual", "--console", "--stop-after", "3000", "--data",
                                fresh_folder("keys"), "--switch", "1", "--keys",
                                "0:switch 1, 1000:click ok, 1500:wheel -3; 2000:switch 2, 2500:switch 2"},
                               "input dump\r");
    EXPECT_EQ(run.status, 0) << run.log;
    // Six groups of three lines: one for the starting switch position, one for the click, three
    // for the wheel and one for the move to 2. Neither "0:switch 1" nor the repeat at 2500 adds a
    // group.
    const std::string expected =
        ">: input dump\r\nPress CTRL+C to stop\r\n"
        "key: InputKeyCustom type: InputTypePress\r\nkey: InputKeyCustom type: InputTypeShort\r\n"
        "key: InputKeyCustom type: InputTypeRelease\r\n"
        "key: InputKeyOk type: InputTypePress\r\nkey: InputKeyOk type: InputTypeShort\r\n"
        "key: InputKeyOk type: InputTypeRelease\r\n"
        "key: InputKeyDown type: InputTypePress\r\nkey: InputKeyDown type: InputTypeShort\r\n"
        "key: InputKeyDown type: InputTypeRelease\r\n"
        "key: InputKeyDown type: InputTypePress\r\nkey: InputKeyDown type: InputTypeShort\r\n"
        "key: InputKeyDown type: InputTypeRelease\r\n"
        "key: InputKeyDown type: InputTypePress\r\nkey: InputKeyDown type: InputTypeShort\r\n"
        "key: InputKeyDown type: InputTypeRelease\r\n"
        "key: InputKeyOff type: InputTypePress\r\nkey: InputKeyOff type: InputTypeShort\r\n"
        "key: InputKeyOff type: InputTypeRelease\r\n";
    // Matching the whole tail also catches an extra event between the groups or after the last
    // one.
    EXPECT_TRUE(run.console.ends_with(expected)) << run.console;
}

TEST(KeysOption, AScriptThatDoesNotParseIsRefused) {
    for (const char* script : {"soon:press ok", "100:press menu", "100:switch 5", "100:wheel", "100:jump 1", " , "}) {
        const SimRun run = run_sim({"--time", "virtual", "--stop-after", "100", "--data", fresh_folder("bad-keys"),
                                    "--keys", script});
        EXPECT_EQ(run.status, 2) << script;
        // The prefix ties the refusal to this option, which the exit status alone would not.
        EXPECT_NE(run.log.find("orvex_sim: --keys: "), std::string::npos) << run.log;
    }
}

}  // namespace
