// Who the device trusts, as a computer on its USB link reaches it through --forward: curl with
// the Host and Origin that pages and tools send, and the access settings file on the card, which
// holds the access key sealed to the board.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "forward_process.h"
#include "http_client.h"
#include "sim_process.h"

namespace {

const std::string kAccessFile = "/ext/apps_data/web_server/access.json";

TEST(TrustThroughForward, AddressTrustNeedsAHostNamingTheDeviceAndTheRequestsOwnOrigin) {
    // Access disabled (a new board): only trust lets a request through.
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("trust_origin"), "--stop-after", "120000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string port = std::to_string(sim.port());
    const std::string url = "http://127.0.0.1:" + port + "/api/status";
    struct Case {
        const char* name;
        std::string headers;
        const char* status;
    } cases[] = {
        {"the device's page at 127.0.0.1", "-H 'Origin: http://127.0.0.1:" + port + "'", "200"},

        {"a tool without an Origin", "", "200"},
        {"a local web app on another port", "-H 'Host: 127.0.0.1:8080' -H 'Origin: http://127.0.0.1:3000'", "403"},
        {"a rebinding page", "-H 'Host: evil.test' -H 'Origin: http://evil.test'", "403"},
        {"a name the device does not answer to", "-H 'Host: evil.test'", "403"},
        {"a foreign page's WebSocket", "-H 'Origin: http://127.0.0.1:3000' -H 'Connection: Upgrade' -H 'Upgrade: websocket' "
                                      "-H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='", "403"},
    };
    for (const Case& request : cases) {
        EXPECT_EQ(curl_status(request.headers + " " + url), request.status) << request.name;
    }
    // The same page opened at localhost (curl finds the forward on 127.0.0.1 by itself).
    EXPECT_EQ(curl_status("-H 'Origin: http://localhost:" + port + "' http://localhost:" + port + "/api/status"), "200");
    // What a refused page may still read.
    EXPECT_EQ(curl_status("-H 'Host: evil.test' http://127.0.0.1:" + port + "/api/version"), "200");
    sim.stop();
}

// A new board: the simulator makes and provisions its card, and the board's key beside it.
void first_boot(const std::string& folder) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder, "--stop-after", "120000", "--forward", "0:80"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    sim.stop();
}

// The access settings as the board reads them at start.
std::string access_seen(const std::string& folder, std::string* log = nullptr) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder, "--stop-after", "120000", "--forward", "0:80"});
    wait_for_server(sim.port());
    const std::string seen = curl("http://127.0.0.1:" + std::to_string(sim.port()) + "/api/access");
    sim.stop();
    if (log != nullptr) *log = sim.log();
    return seen;
}

TEST(TrustThroughForward, TheAccessKeyIsSealedAndAnotherBoardCannotReadIt) {
    const std::string board = fresh_folder("trust_sealed");
    const std::string other_board = fresh_folder("trust_sealed_other");
    first_boot(board);
    first_boot(other_board);
    EXPECT_EQ(read_file(board + "/device_key.bin").size(), 32u);
    EXPECT_NE(read_file(board + "/device_key.bin"), read_file(other_board + "/device_key.bin"));

    // A card written before sealing: the plain file is read as it is, and sealed when saved.
    std::filesystem::create_directories(board + "/ext/apps_data/web_server");
    ASSERT_TRUE(std::ofstream(board + kAccessFile) << R"({"access_mode":2,"access_key":"1357"})");
    {
        ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", board, "--stop-after", "120000", "--forward", "0:80"});
        ASSERT_NE(sim.port(), 0) << sim.log();
        wait_for_server(sim.port());
        const std::string base = "http://127.0.0.1:" + std::to_string(sim.port()) + "/api/access";
        EXPECT_EQ(curl(base), "{\"mode\":\"key\",\"key_valid\":true}\n");
        EXPECT_EQ(curl_status("-X POST '" + base + "?mode=key&key=2468'"), "200");
        sim.stop();
    }
    const std::string sealed = read_file(board + kAccessFile);
    EXPECT_EQ(sealed.rfind("SEAL", 0), 0u) << sealed;
    EXPECT_EQ(sealed.find("2468"), std::string::npos);
    EXPECT_EQ(access_seen(board), "{\"mode\":\"key\",\"key_valid\":true}\n");

    // The card's file copied into another board's data folder.
    std::filesystem::copy_file(board + kAccessFile, other_board + kAccessFile,
                               std::filesystem::copy_options::overwrite_existing);
    std::string log;
    EXPECT_EQ(access_seen(other_board, &log), "{\"mode\":\"disabled\",\"key_valid\":false}\n");
    EXPECT_NE(log.find("Sealed file does not open on this board"), std::string::npos) << log;
}

}  // namespace
