// Bluetooth as a phone uses it: curl over --ble-uart reaches the whole API through the HTTP
// repeater, a phone that pairs shows in the "ble" family's status, and only a bonded phone's bytes
// reach the web server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "forward_process.h"
#include "http_client.h"
#include "sim_process.h"

namespace {

// The --ble-uart port the program announced, or 0.
uint16_t ble_uart_port(ForwardedSim& sim) {
    // The option is given as port 0, so the number in use is learnt from the log line the program
    // prints.
    const std::string marker = "ble-uart listening on 127.0.0.1:";
    // A hundred polls 100 ms apart wait about 10 s. The log has to be read again on each round,
    // since the search covers only what was collected so far.
    for (int waited = 0; waited < 100; ++waited) {
        sim.read_log();
        const size_t at = sim.log().find(marker);
        // std::stoi stops at the first character that is not a digit, so the rest of the log after
        // the port does no harm.
        if (at != std::string::npos) return static_cast<uint16_t>(std::stoi(sim.log().substr(at + marker.size())));
        usleep(100 * 1000);
    }
    return 0;
}

// Polls GET /api/ble/status through the forward until it holds `text` (up to about 20 s).
std::string wait_for_status(uint16_t port, const std::string& text) {
    std::string status;
    // Each try costs the 100 ms pause plus the request itself, so 200 tries make 20 s only while
    // the server answers quickly.
    for (int tries = 0; tries < 200; ++tries) {
        status = curl("-s http://127.0.0.1:" + std::to_string(port) + "/api/ble/status", 5);
        if (status.find(text) != std::string::npos) break;
        usleep(100 * 1000);
    }
    // On a timeout this is the last answer, not an empty marker. Callers therefore compare the
    // result again, and a failure prints what the device really said.
    return status;
}

// The text must stay free of single quotes, because the PUT below wraps it in them on curl's
// command line. The card_id is repeated in the check that reads the snapshot back, so change both
// together.
const std::string kSnapshot =
    "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"1b4e28ba-2fa1-11d2-883f-0016d3cca427\",\"is_paused\":false,"
    "\"current_interval\":0,\"current_interval_time_total_ms\":1500000,\"current_interval_time_left_ms\":1500000,"
    "\"interval_settings\":{\"interval_work_ms\":1500000,\"interval_rest_ms\":300000,"
    "\"interval_work_cycles_count\":4,\"is_autostart_enabled\":true},\"kuvo_bar_settings\":{\"theme\":\"kuvo\","
    "\"show_work_phase_only\":false,\"trigger_smart_home\":false}},\"snapshot_timestamp_ms\":1748855160000}";

// Runs in real time because curl is a separate host program. Two ways lead to the same web server
// here: the forwarded port 80 and the Bluetooth UART port, and the test compares what each of them
// sees.
TEST(Bluetooth, CurlOverTheUartPortGetsTheStatusAndPutsASnapshot) {
    const std::string folder = fresh_folder("ble-uart");
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", folder, "--time", "real", "--stop-after", "120000", "--rtc",
                                        "2025-06-02T09:05:00Z", "--setting", "ble.enabled=true", "--forward", "0:80",
                                        "--ble-uart", "0"});
    // Port 0 means that the forward did not come up, and the requests below would have nowhere to
    // go.
    ASSERT_NE(sim.port(), 0) << sim.log();
    const uint16_t uart = ble_uart_port(sim);
    ASSERT_NE(uart, 0) << sim.log();
    wait_for_server(sim.port());
    // The search text includes the JSON quotes, so it waits for the status value "enabled" itself.
    // Going on earlier could send the first Bluetooth request before the service is up.
    ASSERT_NE(wait_for_status(sim.port(), "\"enabled\"").find("enabled"), std::string::npos) << sim.log();

    // A common prefix: each call appends a path and, for the PUT, further options, which curl also
    // accepts after the URL.
    const std::string over_ble = "-s -H 'Connection: close' http://127.0.0.1:" + std::to_string(uart);
    const std::string status = curl(over_ble + "/api/status");
    EXPECT_NE(status.find("\"device\":{\"serial_number\""), std::string::npos) << status << sim.log();
    EXPECT_NE(status.find("\"api_semver\":\"12.0.0\""), std::string::npos) << status;
    // A body larger than one piece goes in several writes.
    EXPECT_EQ(curl(over_ble + "/api/kuvo/snapshot -X PUT --data-binary '" + kSnapshot + "'"), "{\"result\":\"OK\"}\n");
    // Read back over the forwarded port, not over Bluetooth, so it shows that the body arrived
    // whole in the server's own state.
    EXPECT_NE(curl("-s http://127.0.0.1:" + std::to_string(sim.port()) + "/api/kuvo/snapshot")
                  .find("\"card_id\":\"1b4e28ba-2fa1-11d2-883f-0016d3cca427\""),
              std::string::npos);
    // Using the UART port counts as a paired phone, so the status reports a connection although no
    // --phone script was given.
    EXPECT_EQ(wait_for_status(sim.port(), "connected"), "{\"status\":\"connected\",\"address\":\"02:50:48:4f:4e:01\"}\n");
    sim.stop();
    // The pairing is kept in the data folder.
    EXPECT_EQ(read_file(folder + "/ble_bonds.txt"), "02:50:48:4f:4e:01\n");
}

// The phone pairs at 8000 ms of device time, which runs in real time here. The checks for
// "disabled", the enable call and the check for "enabled" have to come before that moment, and
// only then does the status turn to "connected".
TEST(Bluetooth, APhonePairingAfterEnableShowsInTheStatus) {
    ForwardedSim sim(ORVEX_SIM_BINARY, {"--data", fresh_folder("ble-pair"), "--time", "real", "--stop-after", "60000",
                                        "--forward", "0:80", "--phone", "8000:phone-pair"});
    ASSERT_NE(sim.port(), 0) << sim.log();
    wait_for_server(sim.port());
    const std::string device = "-s http://127.0.0.1:" + std::to_string(sim.port()) + "/api/ble";
    EXPECT_EQ(wait_for_status(sim.port(), "disabled"), "{\"status\":\"disabled\"}\n");
    EXPECT_EQ(curl(device + "/enable -X POST"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(curl(device + "/status"), "{\"status\":\"enabled\"}\n");
    EXPECT_EQ(wait_for_status(sim.port(), "connected"), "{\"status\":\"connected\",\"address\":\"02:50:48:4f:4e:01\"}\n")
        << sim.log();
    // The pairing is deleted while the phone is still connected and the service on; the final
    // status then depends on the disable call alone.
    EXPECT_EQ(curl(device + "/pairing -X DELETE"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(curl(device + "/disable -X POST"), "{\"result\":\"OK\"}\n");
    EXPECT_EQ(curl(device + "/status"), "{\"status\":\"disabled\"}\n");
    sim.stop();
}

// Writes two lower-case digits per byte, high half first: 'P' is 0x50 and gives "50". The loop
// variable is unsigned so that a byte from 0x80 up cannot yield a negative index.
std::string hex_of(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char ch : text) {
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    return hex;
}

// A request that switches Bluetooth off, written by a phone: only the bonded one's reaches the
// server (its answer stops the repeater, "Ble repeater stopped").
TEST(Bluetooth, OnlyABondedPhonesRequestReachesTheServer) {
    // Sent as hex because the request contains spaces and line ends, while the phone script uses
    // spaces and commas to separate its own parts.
    const std::string request =
        hex_of("POST /api/ble/disable HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    struct Case {
        const char* connect;
        bool reaches;
    } cases[] = {{"phone-pair", true}, {"phone-connect-unbonded", false}, {"phone-connect", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        // A folder for each case keeps the bond made by "phone-pair" from being found by
        // "phone-connect", which must start without one.
        const SimRun run = run_sim({"--data", fresh_folder(std::string("ble-phone-") + c.connect), "--time", "virtual",
                                    "--stop-after", "5000", "--setting", "ble.enabled=true", "--phone",
                                    std::string("2000:") + c.connect + ", 2500:phone-write uart.rx " + request});
        EXPECT_EQ(run.status, 0) << run.log;
        // The two log checks are opposites: a request either stops the repeater or is refused, so
        // a write that vanished silently fails the test as well.
        EXPECT_EQ(run.log.find("Ble repeater stopped") != std::string::npos, c.reaches) << run.log;
        EXPECT_EQ(run.log.find("write refused: the link is not encrypted and bonded") != std::string::npos, !c.reaches);
    }
}

// In order: no time, an unknown action, a write without bytes, an unknown target, a character that
// is not hex, and a surplus argument.
TEST(Bluetooth, MalformedPhoneScriptsAreRefusedWithUsage) {
    for (const char* script : {"phone-pair", "1000:phone-fly", "1000:phone-write uart.rx", "1000:phone-write nope 00",
                               "1000:phone-write uart.rx 0g", "1000:phone-pair now"}) {
        const SimRun run = run_sim({"--phone", script});
        EXPECT_EQ(run.status, 2) << script;
        EXPECT_NE(run.log.find("usage:"), std::string::npos) << script;
    }
    // 70000 is above 65535, the largest port number.
    EXPECT_EQ(run_sim({"--ble-uart", "70000"}).status, 2);
}

}  // namespace
