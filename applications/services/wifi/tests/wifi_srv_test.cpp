// The Wi-Fi service against the co-processor model's radio, in virtual time: the intercom link,
// the TCP/IP stack, the USB network (the interface "WL" comes after it) and "WifiSrv" run as in
// the image. The radio's channel 2 has no network behind it here, so DHCP stays silent; joins
// that must succeed use a static configuration (the system tests run DHCP over the simulator's
// network).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intercom/tests/intercom_fixture.h"
#include "models/coprocessor/wifi_radio.h"
#include "models/device_key.h"
#include "network/network.h"
#include "storage/tests/storage_fixture.h"
#include "usb_network/usb_network.h"
#include "wifi/wifi.h"
#include "wifi/wifi_settings.h"

namespace {

// Drives the Wi-Fi service through its public calls and checks what it answers, publishes, logs,
// stores on the card and asks of the modelled radio. A test hands its access points and a body to
// run_wifi, which brings up the link, the network and the services in order and calls the body
// once the service has left its unknown state. The body then changes the radio through with_radio
// and watches the effect through info_of, StateTrace, radio_requests or the log. Time is virtual,
// so waits of many seconds are part of the tests.
constexpr const char* kSettingsFile = "ext/apps_data/wifi/settings.json";

WifiAccessPoint access_point(const std::string& ssid, uint8_t security, const std::string& passphrase, int rssi = -50) {
    WifiAccessPoint ap;
    ap.ssid = ssid;
    ap.security = security;
    ap.passphrase = passphrase;
    ap.rssi = rssi;
    return ap;
}

// The struct starts zeroed and at most size - 1 bytes are copied, so both strings stay terminated;
// a longer text is cut.
WifiCredentials credentials(const char* ssid, const char* passphrase, WifiSecurityMode security) {
    WifiCredentials c{};
    std::strncpy(c.ssid, ssid, sizeof c.ssid - 1);
    std::strncpy(c.passphrase, passphrase, sizeof c.passphrase - 1);
    c.security_mode = security;
    return c;
}

WifiIpConfig static_config() {
    WifiIpConfig config{};
    config.mgmt = WifiIpManagementStatic;
    config.ip4.address.bytes[0] = 192, config.ip4.address.bytes[1] = 168, config.ip4.address.bytes[2] = 7;
    config.ip4.address.bytes[3] = 9;
    config.ip4.mask.word = 0x00FFFFFF;
    return config;
}

WifiIpConfig dhcp_config() {
    WifiIpConfig config{};
    config.mgmt = WifiIpManagementDynamic;
    return config;
}

WifiInfo info_of(Wifi* wifi) {
    WifiInfo info;
    wifi_get_info(wifi, &info);
    return info;
}

// Every state the info passes through, as its subscribers see it.
struct StateTrace {
    std::vector<WifiState> states;
    DexiStateSub* subscription = nullptr;
    // The subscription holds a pointer to this object, so a trace must stay where it was built and
    // be destroyed while the service's state still exists. Tests declare it inside the body for
    // that reason.
    explicit StateTrace(Wifi* wifi) {
        subscription = dexi_state_subscribe(
            wifi_get_state(wifi),
            [](const void* item, void* context) {
                auto* trace = static_cast<StateTrace*>(context);
                const WifiState state = static_cast<const WifiInfo*>(item)->state;
                // The info is also published when only the signal or another field changes.
                // Repeats of the last state are skipped, so a trace lists changes of state and can
                // be compared with an exact list.
                if (trace->states.empty() || trace->states.back() != state) trace->states.push_back(state);
            },
            this);
    }
    ~StateTrace() { dexi_state_unsubscribe(subscription); }
};

// The return value is copied before the guard lets go of the lock, so the caller gets a snapshot
// that later requests do not touch.
std::vector<uint8_t> radio_requests() {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    return wifi_radio()->requests_seen;
}

// Runs the action with the UART lock held, so that the change to the radio does not mix with
// traffic on the link. The mutex is recursive: code called by the action may take it again in the
// same thread.
template <typename Action>
void with_radio(Action action) {
    std::lock_guard<std::recursive_mutex> guard(uart_lock());
    action(*wifi_radio());
}

class WifiService : public StorageTest {
protected:
    // Runs `body` with the service up (past its Init answer). `saved` is the saved network the card
    // holds at start, when given.
    // `before_start` runs after that, before the service starts.
    static void run_wifi(const std::vector<WifiAccessPoint>& access_points, const std::function<void(Wifi*)>& body,
                         const WifiSettings* saved = nullptr, const std::function<void()>& before_start = {}) {
        run([&](Storage*) {
            // Saved from a thread named "wifi", the same id the service thread gets below, and
            // joined at once so that the file is complete before the service looks for it.
            if (saved != nullptr) AppThread("wifi", [&] { ASSERT_TRUE(wifi_settings_save(saved)); }).join();
            // Comes between saving and starting, so a test can change what the service meets when
            // it loads the file, such as the board's key.
            if (before_start) before_start();
            // The radio gets its access points before the link starts, so the first request
            // already meets them.
            wifi_radio_configure(access_points, {0x02, 1, 2, 3, 4, 5});
            start_link(CoprocessorConfig{});
            network_on_system_start();
            DexiThread* usb = dexi_thread_alloc_service("USBSrv", 4096, usb_srv, nullptr);
            dexi_thread_set_appid(usb, "usb_srv");
            dexi_thread_start(usb);
            DexiThread* service = dexi_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
            dexi_thread_set_appid(service, "wifi");
            dexi_thread_start(service);
            auto* wifi = static_cast<Wifi*>(dexi_record_open(RECORD_WIFI));
            // Bodies may count on a definite state from here on. With a saved network the
            // automatic join may still be running, which is why some tests wait for it as well.
            EXPECT_TRUE(wait_until([&] { return info_of(wifi).state != WifiStateUnknown; }));
            body(wifi);
            dexi_record_close(RECORD_WIFI);
        });
    }

    static WifiSettings saved_network(const char* ssid, const char* passphrase, WifiSecurityMode security,
                                      const WifiIpConfig& config) {
        return WifiSettings{credentials(ssid, passphrase, security), config};
    }

    // The saved network's join at start (its access point is not on the air) is over.
    static void wait_for_automatic_join(Wifi* wifi) {
        EXPECT_TRUE(wait_until([&] {
            // The first request is Init, type 0; a 2 in second place is the join. The state alone
            // would not do, because it is also Disconnected before the join has begun.
            const std::vector<uint8_t> asked = radio_requests();
            return asked.size() >= 2 && asked[1] == 2 && info_of(wifi).state == WifiStateDisconnected;
        }));
    }

    // Reads the card again through the service's own loader, in a thread with the service's id, so
    // the tests see what a next start would find.
    static WifiSettings load_saved() {
        WifiSettings settings{};
        AppThread("wifi", [&] { wifi_settings_load(&settings); }).join();
        return settings;
    }
};

const std::vector<WifiAccessPoint> kHome = {access_point("home", WifiSecurityModeWpa2, "secret")};

// No network is saved, so the service starts disconnected and the first call must be refused.
// After a successful join a scan and a second join must be refused too.
TEST_F(WifiService, RequestsTheStateForbidsAreRefusedWithoutAskingTheCoProcessor) {
    run_wifi(kHome, [](Wifi* wifi) {
        EXPECT_EQ(wifi_disconnect(wifi), WifiStatusAlreadyDisconnected);
        const WifiCredentials home = credentials("home", "secret", WifiSecurityModeWpa2);
        const WifiIpConfig config = static_config();
        ASSERT_EQ(wifi_connect(wifi, &home, &config), WifiStatusOk);
        // Counted after the join, so Init and the join are in the figure and any further request
        // would raise it.
        const size_t asked = radio_requests().size();
        WifiScanResult results[4];
        uint8_t count = 0;
        EXPECT_EQ(wifi_scan(wifi, results, &count, 4), WifiStatusScanNotPossible);
        EXPECT_EQ(wifi_connect(wifi, &home, &config), WifiStatusAlreadyConnected);
        EXPECT_EQ(radio_requests().size(), asked) << "a refused request went to the co-processor";
        // Type 1 is the scan, so this is the log line of the scan refused above.
        EXPECT_NE(firmware_test_log().find("Request type: 1 failed with status: 5"), std::string::npos);
    });
}

TEST_F(WifiService, AScanGivesAtMostWhatTheCallerHasRoomFor) {
    std::vector<WifiAccessPoint> many;
    // The signal drops by one with each network: net0 has -40, net19 has -59 and net29 has -69.
    for (int i = 0; i < 30; i++) many.push_back(access_point("net" + std::to_string(i), WifiSecurityModeOpen, "", -40 - i));
    run_wifi(many, [](Wifi* wifi) {
        WifiScanResult results[kWifiScanResultsMax];
        uint8_t count = 0;
        ASSERT_EQ(wifi_scan(wifi, results, &count, 20), WifiStatusOk);
        EXPECT_EQ(count, 20);
        EXPECT_STREQ(results[19].ssid, "net19");
        // Scan results carry the signal without its sign, so -59 reads as 59.
        EXPECT_EQ(results[19].rssi, 59);
        // Room is no longer the limit here: of the 30 networks on the air, two do not fit the
        // answer.
        ASSERT_EQ(wifi_scan(wifi, results, &count, kWifiScanResultsMax), WifiStatusOk);
        EXPECT_EQ(count, 28) << "the co-processor's answer holds 28";
    });
}

// A success saves the network; a failure answers the peer's reason and keeps what was saved.
TEST_F(WifiService, JoinOutcomesAndTheSavedNetwork) {
    struct Case {
        const char* ssid;
        const char* passphrase;
        WifiSecurityMode security;
        WifiStatus expected;
        const char* saved_ssid;
    };
    // The order matters. The three failures come first and must each leave "old" on the card; the
    // success comes last, since it replaces the saved network and a connected service refuses
    // another join. The second case has the right passphrase but asks for WPA3 where the access
    // point offers WPA2.
    const Case cases[] = {
        {"home", "wrong", WifiSecurityModeWpa2, WifiStatusAuthenticationFailed, "old"},
        {"home", "secret", WifiSecurityModeWpa3, WifiStatusAuthenticationFailed, "old"},
        {"nowhere", "secret", WifiSecurityModeWpa2, WifiStatusAccessPointNotFound, "old"},
        {"home", "secret", WifiSecurityModeWpa2, WifiStatusOk, "home"},
    };
    // No access point is called "old", so the service's own join at start fails and leaves it
    // disconnected.
    const WifiSettings old = saved_network("old", "older", WifiSecurityModeWpa2, static_config());
    run_wifi(kHome, [&](Wifi* wifi) {
        // Without this wait the first case could run into the automatic join.
        wait_for_automatic_join(wifi);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.ssid) + "/" + c.passphrase);
            const WifiCredentials asked = credentials(c.ssid, c.passphrase, c.security);
            const WifiIpConfig config = static_config();
            EXPECT_EQ(wifi_connect(wifi, &asked, &config), c.expected);
            EXPECT_EQ(info_of(wifi).state, c.expected == WifiStatusOk ? WifiStateConnected : WifiStateDisconnected);
            EXPECT_STREQ(load_saved().credentials.ssid, c.saved_ssid);
        }
    }, &old);
}

// The radio accepts the join, but no DHCP server answers. The call must then fail for want of an
// address, undo the link and leave the card as it was.
TEST_F(WifiService, DhcpSilenceFailsTheJoinAfterThirtySecondsAndKeepsTheSavedNetwork) {
    const WifiSettings old = saved_network("old", "older", WifiSecurityModeWpa2, static_config());
    run_wifi(kHome, [](Wifi* wifi) {
        wait_for_automatic_join(wifi);
        // Subscribed after the automatic join is over, so the states of that join stay out of the
        // trace.
        StateTrace trace(wifi);
        const WifiCredentials home = credentials("home", "secret", WifiSecurityModeWpa2);
        const WifiIpConfig config = dhcp_config();
        const uint32_t start = dexi_get_tick();
        EXPECT_EQ(wifi_connect(wifi, &home, &config), WifiStatusConfigurationFailed);
        // The lower bound shows that the full wait took place; the upper one leaves three seconds
        // for the join and for taking the link down.
        EXPECT_GE(dexi_get_tick() - start, 30000u);
        EXPECT_LT(dexi_get_tick() - start, 33000u);
        // The first entry is the state at subscription. Disconnecting is there because the radio
        // had already joined and has to be told to leave.
        const std::vector<WifiState> expected = {WifiStateDisconnected, WifiStateConnecting, WifiStateDisconnecting,
                                                 WifiStateDisconnected};
        EXPECT_EQ(trace.states, expected);
        EXPECT_STREQ(load_saved().credentials.ssid, "old");
        EXPECT_NE(firmware_test_log().find("Failed to receive IP configuration"), std::string::npos);
    }, &old);
}

// While the address is awaited the service keeps reading the co-processor: link reports (more
// than its queue holds) neither stall the receive thread nor the join.
TEST_F(WifiService, LinkReportsDuringTheAddressWaitAreReadAndTheJoinEnds) {
    run_wifi(kHome, [](Wifi* wifi) {
        const WifiCredentials home = credentials("home", "secret", WifiSecurityModeWpa2);
        const WifiIpConfig config = dhcp_config();
        WifiStatus result = WifiStatusMax;
        // wifi_connect blocks until the address wait ends, so it runs in a thread of its own while
        // this one plays the radio.
        AppThread joiner("joiner", [&] { result = wifi_connect(wifi, &home, &config); });
        // This log line marks the point where the radio has joined and the service waits for an
        // address; reports sent earlier would not test that wait.
        ASSERT_TRUE(wait_until([] { return firmware_test_log().find("Waiting for IP configuration") != std::string::npos; }));
        // Sends four reports, -60, -61, -62 and -63; the last one is the value awaited below.
        for (int rssi = -60; rssi > -64; rssi--) {
            with_radio([&](WifiRadio& radio) { radio.set_rssi("home", rssi); });
        }
        // The limit of one second is far shorter than the address wait, so the reports must be
        // read during it and not after it.
        EXPECT_TRUE(wait_until([&] { return info_of(wifi).rssi == -63; }, 1000)) << info_of(wifi).rssi;
        // The result is written by the other thread and may be read only after the join. It is
        // still the missing address that ends the attempt, not the reports.
        joiner.join();
        EXPECT_EQ(result, WifiStatusConfigurationFailed);
    });
}

// The missing log line shows that the address wait was skipped, and the published info must carry
// the address asked for.
TEST_F(WifiService, AStaticConfigurationAppliesAtOnce) {
    run_wifi(kHome, [](Wifi* wifi) {
        const WifiCredentials home = credentials("home", "secret", WifiSecurityModeWpa2);
        const WifiIpConfig config = static_config();
        ASSERT_EQ(wifi_connect(wifi, &home, &config), WifiStatusOk);
        const WifiInfo info = info_of(wifi);
        EXPECT_EQ(info.ip_config.mgmt, WifiIpManagementStatic);
        EXPECT_EQ(info.ip_config.ip4.address.word, config.ip4.address.word);
        EXPECT_STREQ(info.ssid, "home");
        EXPECT_EQ(firmware_test_log().find("Waiting for IP configuration"), std::string::npos);
    });
}

TEST_F(WifiService, ALinkReportWhileDisconnectedChangesOnlyTheSignal) {
    run_wifi(kHome, [](Wifi* wifi) {
        const WifiInfo before = info_of(wifi);
        std::vector<uint8_t> report(1016, 0);
        // The report is built by hand in the layout of a response: the type in byte 0, the link
        // state in byte 4, the BSSID in bytes 5 to 10, the signal from byte 12 and the channel in
        // byte 16.
        report[0] = 4;
        report[4] = 1;  // connected, which this side does not believe
        const uint8_t bssid[6] = {1, 2, 3, 4, 5, 6};
        std::memcpy(report.data() + 5, bssid, 6);
        // The signal is a signed 32-bit number, lowest byte first: C4 FF FF FF is 0xFFFFFFC4, and
        // 0xC4 is 196, or 196 - 256 = -60.
        report[12] = 0xC4, report[13] = report[14] = report[15] = 0xFF;  // -60
        report[16] = 11;
        with_radio([&](WifiRadio& radio) { radio.send_control(report); });
        ASSERT_TRUE(wait_until([&] { return info_of(wifi).rssi == -60; }));
        WifiInfo after = info_of(wifi);
        EXPECT_EQ(after.state, WifiStateDisconnected);
        EXPECT_EQ(after.channel, 11);
        EXPECT_EQ(std::memcmp(after.bssid, bssid, 6), 0);
        // The three fields that may change get their old values back, so that one comparison of
        // the whole struct shows whether anything else moved.
        after.rssi = before.rssi, after.channel = before.channel;
        std::memcpy(after.bssid, before.bssid, 6);
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    });
}

// What the co-processor sends never stops the device: answers to nothing are dropped.
TEST_F(WifiService, StrayAnswersAreDropped) {
    run_wifi(kHome, [](Wifi* wifi) {
        // Three kinds of stray message follow: a well-sized scan answer though no scan was asked
        // for, a message of 12 bytes where a response has 1016, and one of the right size filled
        // with 0xEE.
        std::vector<uint8_t> scan_answer(1016, 0);
        scan_answer[0] = 1;
        with_radio([&](WifiRadio& radio) {
            radio.send_control(scan_answer);
            radio.send_control(std::vector<uint8_t>(12, 0));
            radio.send_control(std::vector<uint8_t>(1016, 0xEE));
        });
        // Gives the service time to read the messages before it is asked something.
        dexi_delay_ms(50);
        // An ordinary answer shows that the service's thread still runs and that no stray message
        // was taken for a join.
        EXPECT_EQ(wifi_disconnect(wifi), WifiStatusAlreadyDisconnected);
        EXPECT_NE(firmware_test_log().find("it answers no request in flight"), std::string::npos);
    });
}

TEST_F(WifiService, AnEmptySavedNetworkStartsNothing) {
    run_wifi(kHome, [](Wifi*) {
        // The delay leaves room for a join to show up, so the check of the requests below means
        // something.
        dexi_delay_ms(100);
        EXPECT_NE(firmware_test_log().find("No SSID specified"), std::string::npos);
        EXPECT_EQ(radio_requests(), std::vector<uint8_t>{0}) << "only Init";
    });
}

// An access point that is off at start is joined once it is back, without anyone asking, and a
// lost one is rejoined when it returns.
TEST_F(WifiService, TheSavedNetworkIsJoinedWhenItsAccessPointComesBack) {
    std::vector<WifiAccessPoint> off = kHome;
    off[0].on_air = false;
    const WifiSettings home = saved_network("home", "secret", WifiSecurityModeWpa2, static_config());
    run_wifi(off, [](Wifi* wifi) {
        // Long enough for the join at start to have been tried and to have failed.
        dexi_delay_ms(5000);
        EXPECT_EQ(info_of(wifi).state, WifiStateDisconnected);
        with_radio([](WifiRadio& radio) { radio.put_on_air("home"); });
        // The test does not call wifi_connect, so the connection has to come from the service's
        // own retries; the long limit leaves time for the next one.
        EXPECT_TRUE(wait_until([&] { return info_of(wifi).state == WifiStateConnected; }, 130000));
        // Begins while connected, so Connected is the first entry of the expected list.
        StateTrace trace(wifi);
        with_radio([](WifiRadio& radio) { radio.take_off_air("home"); });
        EXPECT_TRUE(wait_until([&] { return info_of(wifi).state == WifiStateReconnecting; }));
        with_radio([](WifiRadio& radio) { radio.put_on_air("home"); });
        EXPECT_TRUE(wait_until([&] { return info_of(wifi).state == WifiStateConnected; }));
        // A lost access point must lead straight to Reconnecting and back, with no Disconnected or
        // Connecting between.
        EXPECT_EQ(trace.states, (std::vector<WifiState>{WifiStateConnected, WifiStateReconnecting, WifiStateConnected}));
    }, &home);
}

TEST_F(WifiService, AnExplicitDisconnectionForgetsTheNetwork) {
    const WifiSettings home = saved_network("home", "secret", WifiSecurityModeWpa2, static_config());
    run_wifi(kHome, [](Wifi* wifi) {
        // The disconnection has to wait for the automatic join; before it the service would answer
        // that it is already disconnected.
        ASSERT_TRUE(wait_until([&] { return info_of(wifi).state == WifiStateConnected; }));
        EXPECT_EQ(wifi_disconnect(wifi), WifiStatusOk);
        // An empty SSID on the card means that the next start joins nothing, as the test of the
        // empty saved network shows.
        EXPECT_STREQ(load_saved().credentials.ssid, "");
    }, &home);
}

// The passphrase is sealed on the card with the board's key: a plain file is read and sealed, and
// a file on another board's card does not open.
TEST_F(WifiService, ThePassphraseIsSealedAtRest) {
    // The literals join into one line of JSON, with the same address and mask as static_config. It
    // is written by hand because wifi_settings_save would already seal it.
    const std::string plain =
        R"({"version":1,"values":{"credentials":{"ssid":"home","passphrase":"secret","security":"wpa2"},)"
        R"("ip_config":{"management":"static","type":"v4","ipv4":{"address":"192.168.7.9","mask":"255.255.255.0",)"
        R"("gateway":"0.0.0.0"}}}})";
    write_host(kSettingsFile, plain);
    const uint8_t board[kDeviceKeySize] = {1};
    // The key has to be set before the service starts, since the service seals the file with it
    // during the run.
    device_key_set(board);
    // No saved network is passed, as run_wifi would write it over the plain file.
    run_wifi(kHome, [](Wifi* wifi) {
        EXPECT_TRUE(wait_until([&] { return info_of(wifi).state == WifiStateConnected; })) << "the plain file was read";
    });
    const std::string stored = read_host(kSettingsFile);
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // file starts with "SEAL".
    EXPECT_EQ(stored.rfind("SEAL", 0), 0u);
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    // The SSID must be gone as well: the whole content is sealed, not just the passphrase.
    EXPECT_EQ(stored.find("home"), std::string::npos);

}

TEST_F(WifiService, ASealedFileDoesNotOpenOnAnotherBoard) {
    const uint8_t board[kDeviceKeySize] = {1};
    device_key_set(board);
    const WifiSettings home = saved_network("home", "secret", WifiSecurityModeWpa2, static_config());
    const uint8_t other_board[kDeviceKeySize] = {2};
    // run_wifi saves the network under the first key, then the last argument switches to the
    // second key before the service loads the file.
    run_wifi(kHome, [](Wifi* wifi) {
        dexi_delay_ms(100);
        EXPECT_EQ(info_of(wifi).state, WifiStateDisconnected);
        EXPECT_NE(firmware_test_log().find("Sealed file does not open on this board"), std::string::npos);
        // After the failed opening the service goes on as if no network were saved, although
        // "home" is on the air and could be joined.
        EXPECT_NE(firmware_test_log().find("No SSID specified"), std::string::npos);
    }, &home, [&] { device_key_set(other_board); });
}

}  // namespace
