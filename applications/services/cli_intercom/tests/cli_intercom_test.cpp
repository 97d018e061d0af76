// The bridge to the co-processor's shell against the co-processor model: sessions, the messages on
// the Cli channel, how sessions end, the one-command routine and the "sl_cli" command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/cli_session.h"
#include "cli_intercom/cli_intercom.h"
#include "dexi/core/log.h"
#include "firmware_test.h"
#include "intercom/tests/intercom_fixture.h"

namespace {

// Drives the bridge from both ends: a test types into and reads from a local pipe, and can also
// inspect the raw messages that the co-processor model got on the Cli channel. Each test runs
// inside firmware_test_run and first brings up the bridge and the link, except where a missing
// bridge is the case under test. Expected answers are built from the model's default
// configuration, so they follow its version and addresses. The sessions end by the remote shell's
// exit, a closed pipe or a stalled link, and the tests check what each leaves behind.
const std::string kCoprocessorPrompt = "\r\n917>: ";

std::string version() { return coprocessor_version_text(CoprocessorFirmwareVersion{}); }

// Rebuilds the text that the model's shell prints for "device_info", one line for each key,
// without the echo before it or the prompt after it.
std::string device_info_answer() {
    char line[128];
    std::string answer;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"sl_nwp_firmware", version()}, {"sl_wifi_mac", CoprocessorConfig{}.wifi_mac},
             {"sl_ble_mac", CoprocessorConfig{}.ble_mac}}) {
        // The key is padded to 30 columns: "sl_wifi_mac" has 11 characters, so 19 spaces follow
        // before the colon.
        std::snprintf(line, sizeof line, "%-30s: %s\r\n", key.c_str(), value.c_str());
        answer += line;
    }
    return answer;
}

// The link and the bridge up, as the image starts them.
CliIntercom* start_bridge(const CoprocessorConfig& config = {}) {
    // The service is started first and waits for the link's record. Opening the bridge's record
    // below in turn waits until the service has published it.
    start_service("CliIntercomSrv", 2048, cli_intercom_srv);
    start_link(config);
    return static_cast<CliIntercom*>(dexi_record_open(RECORD_CLI_INTERCOM));
}

// Messages on the Cli channel as (type, text).
using Message = std::pair<int, std::string>;
// Splits each payload as the bridge packs it, with the type in the top two bits of the first byte
// and the text after it.
std::vector<Message> cli_messages() {
    std::vector<Message> messages;
    for (const auto& payload : coprocessor()->received_on(IntercomChannelIdCli)) {
        messages.emplace_back(payload[0] >> 6, std::string(payload.begin() + 1, payload.end()));
        // Checks the low six bits as well, so each test that reads the messages also proves their
        // length fields.
        EXPECT_EQ(payload.size(), static_cast<size_t>((payload[0] & 0x3F) + 1));
    }
    return messages;
}

// Written out as numbers because the bridge's own enum is private to its source file. A change of
// the values on the wire therefore fails here.
constexpr int kSpawn = 0;
constexpr int kDisconnect = 1;
constexpr int kData = 2;

// A terminal user's end of a session. The test types and reads on `ours`, and `theirs` is the side
// given to the bridge.
struct Client {
    PipeSideBundle pipes{};
    Client() { pipe_alloc(&pipes, 1024, 1); }
    PipeSide* ours() { return pipes.alices_side; }
    PipeSide* theirs() { return pipes.bobs_side; }
    void type(const std::string& text) { pipe_send(ours(), text.data(), text.size()); }
    std::string read() { return drain(ours()); }
};

TEST(CliIntercom, SessionCarriesTypedTextOutAndTheShellsAnswersBack) {
    firmware_test_run([&] {
        CliIntercom* bridge = start_bridge();
        Client client;
        ASSERT_EQ(cli_intercom_spawn(bridge, client.theirs(), false), CliIntercomSpawnStatusOk);
        // The prompt shows that the Spawn message arrived, as nothing has been typed yet.
        EXPECT_EQ(client.read(), kCoprocessorPrompt);

        client.type("device_info\r");
        // The shell echoes the typed line first, with its "\\r" coming back as "\\r\\n".
        EXPECT_EQ(client.read(), "device_info\r\n" + device_info_answer() + kCoprocessorPrompt);

        // Typed at once, 200 bytes leave as messages of at most 63 bytes of text.
        client.type(std::string(200, 'x'));
        dexi_delay_ms(50);
        const auto messages = cli_messages();
        // One Spawn, one message for the command and four for the long text make six. The check
        // stops the test before the fixed indexes below could run past the end.
        ASSERT_GE(messages.size(), 6u);
        EXPECT_EQ(messages[0], Message(kSpawn, ""));
        EXPECT_EQ(messages[1], Message(kData, "device_info\r"));
        std::vector<size_t> lengths;
        for (size_t i = 2; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].first, kData);
            lengths.push_back(messages[i].second.size());
        }
        // Three full messages carry 3 x 63 = 189 bytes, which leaves 11 for the last.
        EXPECT_EQ(lengths, (std::vector<size_t>{63, 63, 63, 11}));
    });
}

TEST(CliIntercom, OnlyOneSessionAtATimeAndJoinWaitsForItsEnd) {
    firmware_test_run([&] {
        CliIntercom* bridge = start_bridge();
        cli_intercom_join(bridge);  // nothing attached: back at once

        Client first;
        Client second;
        ASSERT_EQ(cli_intercom_spawn(bridge, first.theirs(), false), CliIntercomSpawnStatusOk);
        // The refusal must not disturb the first session, which is used again below.
        EXPECT_EQ(cli_intercom_spawn(bridge, second.theirs(), false), CliIntercomSpawnStatusChannelTaken);
        first.read();

        // The co-processor's shell ends the session: the joiner returns, the pipe stays open.
        first.type("exit\r");
        const uint32_t start = dexi_get_tick();
        cli_intercom_join(bridge);
        // The join has to return because the session ended and not after some long timeout. The
        // unsigned difference stays right even if the tick counter wraps.
        EXPECT_LT(dexi_get_tick() - start, 100u);
        // This session was spawned without the close flag, so the bridge detached the pipe and
        // left it open.
        EXPECT_EQ(pipe_state(first.ours()), PipeStateOpen);
        // The bridge logs this at debug level, which is why the test's options raise the log
        // level.
        EXPECT_NE(firmware_test_log().find("ProtocolDisconnect"), std::string::npos);

        // A new session may start; what arrives on the old pipe no longer goes anywhere.
        first.read();
        ASSERT_EQ(cli_intercom_spawn(bridge, second.theirs(), true), CliIntercomSpawnStatusOk);
        EXPECT_EQ(second.read(), kCoprocessorPrompt);
        first.type("help\r");
        EXPECT_EQ(first.read(), "");
        // Neither an echo nor an answer may show up in the new session, as the old pipe is no
        // longer attached to anything.
        EXPECT_EQ(second.read(), "");
    }, FirmwareTestOptions{.log_level = DexiLogLevelDebug});
}

TEST(CliIntercom, ClientGoingAwayEndsTheSessionWithADisconnect) {
    firmware_test_run([&] {
        CliIntercom* bridge = start_bridge();
        Client client;
        ASSERT_EQ(cli_intercom_spawn(bridge, client.theirs(), false), CliIntercomSpawnStatusOk);
        client.read();
        // Breaks the side that the bridge holds, and its broken-pipe callback then ends the
        // session.
        pipe_close(client.ours());
        // Works in either order: if the bridge has already ended the session, the join returns at
        // once.
        cli_intercom_join(bridge);
        dexi_delay_ms(50);
        const auto messages = cli_messages();
        ASSERT_FALSE(messages.empty());
        // The transmit thread sends Disconnect as its final act, so it has to be the last message
        // on the channel.
        EXPECT_EQ(messages.back(), Message(kDisconnect, ""));
    });
}

TEST(CliIntercom, LinkFailureEndsTheSessionAndClosesAPipeThatAskedForIt) {
    firmware_test_run([&] {
        CliIntercom* bridge = start_bridge();
        Client client;
        ASSERT_EQ(cli_intercom_spawn(bridge, client.theirs(), true), CliIntercomSpawnStatusOk);
        client.read();

        // The model stops taking data, so the text typed next gets stuck and the link reports lost
        // sync.
        coprocessor()->set_hold_flow_control(true);
        client.type("help\r");
        cli_intercom_join(bridge);
        // The bridge closed its side because this spawn passed true, and our side sees that as a
        // broken pipe.
        EXPECT_EQ(pipe_state(client.ours()), PipeStateBroken);
        EXPECT_NE(firmware_test_log().find("[CliIntercom] \x1b[0mIntercom lost sync, signaling death"), std::string::npos);

        // Later sessions cannot be opened on a dead link.
        Client later;
        // The one-byte Spawn message is not taken within its timeout, so the bridge undoes the
        // session and reports Timeout.
        EXPECT_EQ(cli_intercom_spawn(bridge, later.theirs(), false), CliIntercomSpawnStatusTimeout);
    });
}

TEST(CliIntercom, RunCommandCopiesTheAnswerBetweenEchoAndPrompt) {
    firmware_test_run([&] {
        Client destination;
        // The routine tests whether the record exists before opening it, so it returns false here
        // instead of waiting for a bridge.
        EXPECT_FALSE(cli_intercom_run_command("device_info", destination.theirs()));  // no bridge yet

        CliIntercom* bridge = start_bridge();
        EXPECT_TRUE(cli_intercom_run_command("device_info", destination.theirs()));
        // The answer keeps its own final line ending. The prompt starts with another "\\r\\n", and
        // the copy stops in front of that one.
        EXPECT_EQ(destination.read(), device_info_answer());
        // The session is over: the next one may start.
        Client client;
        EXPECT_EQ(cli_intercom_spawn(bridge, client.theirs(), false), CliIntercomSpawnStatusOk);
    });
}

TEST(CliIntercom, SlCliCommandHandsTheShellSessionToTheCoprocessor) {
    firmware_test_run([&] {
        // The returned bridge is not needed yet, but the call makes sure that it exists before the
        // command runs.
        start_bridge();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "sl_cli", CliCommandFlagParallelSafe | CliCommandFlagExclusive,
                                 cli_intercom_sl_cli, nullptr);
        {
            CliSession session(registry);
            EXPECT_EQ(session.type("sl_cli\r"), "sl_cli\r\n" + kCoprocessorPrompt);
            EXPECT_EQ(session.type("device_info\r"), "device_info\r\n" + device_info_answer() + kCoprocessorPrompt);
            // Its shell ends the session and the device's shell takes over again.
            EXPECT_EQ(session.type("exit\r"), "exit\r\n\r\n>: ");

            // A session held by someone else is refused with a message.
            Client other;
            // Takes the session directly through the API, so the command typed next gets
            // ChannelTaken.
            ASSERT_EQ(cli_intercom_spawn(static_cast<CliIntercom*>(dexi_record_open(RECORD_CLI_INTERCOM)), other.theirs(),
                                         false),
                      CliIntercomSpawnStatusOk);
            EXPECT_EQ(session.type("sl_cli\r"),
                      "sl_cli\r\n\033[31mThe co-processor's console is in use by another session\033[0m\r\n\r\n>: ");
        }
        // Freed after the inner block has ended the session that was built on this registry.
        cli_registry_free(registry);
    });
}

}  // namespace
