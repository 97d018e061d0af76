// The web server as clients reach it: the API root's access rule with its address trust, Origin
// check and key guard, the version check, the access settings, the name and status endpoints,
// routing misses and the static files. The server runs in its thread on an in-memory network;
// clients connect from the addresses a Wi-Fi phone, the USB computer or a loopback repeater has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexi/core/kernel.h"
#include "net_engine/net_memory_socket.h"
#include "storage/tests/storage_fixture.h"
#include "device_name/device_name.h"
#include "web_srv/http_access.h"
#include "web_srv/http_api_endpoints.h"
#include "web_srv/web_srv.h"
#include "web_srv/tests/web_srv_fixture.h"
#include "power/tests/power_fixture.h"
#include "models/device_key.h"
#include "seal/seal.h"

namespace {

constexpr uint8_t kWifiPhone[4] = {192, 168, 1, 50};
// The device's repeaters connect over loopback and register their connections; any other program
// on 127.0.0.1 comes from the same address unregistered.
constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
// Holds the same four bytes as `kLoopback` but has to stay an array of its own: `request()` tells
// the two apart by pointer, not by content. Merging them would register the stranger's connections
// as a repeater's and turn its expected 403s into 200s.
constexpr uint8_t kLoopbackStranger[4] = {127, 0, 0, 1};

// Adds a running web server to the storage test. The request helpers need the network that
// `serve()` sets up, so they belong inside its `body`. Each request opens and closes its own
// connection; what carries over from one to the next, such as the access mode or the count of
// wrong keys, lives in the server.
class WebSrvTest : public StorageTest {
protected:
    // Runs `body` with the server listening on the in-memory network.
    void serve(const std::function<void()>& body) {
        // The fixture returns as soon as the server's thread is started, so the short delay gives
        // that thread time to begin listening before `body` connects. Each call starts another
        // server on a new network while the card keeps its files, which is how the tests below act
        // out a restart.
        run([&](Storage*) {
            device_name_startup();
            net_ = web_srv_fixture_start_server();
            dexi_delay_ms(10);
            body();
        });
    }

    // One request on a fresh connection; the reply as the client read it.
    Response request(const uint8_t from[4], const std::string& raw) {
        // The last argument compares pointers: just the `kLoopback` array itself makes the
        // connection a repeater's, and a copy with equal bytes would not. If nothing arrives for
        // 2000 ms the reading stops, and a reply without a complete head shows up as status 0.
        return web_srv_fixture_exchange(net_, from, raw, 2000, from == kLoopback);
    }

    // `host` is the Host header line, the device's address unless a case gives another (or none).
    Response get(const uint8_t from[4], const std::string& path, const std::string& headers = "",
                 const std::string& host = kHost) {
        // `headers` and `host` go in verbatim, so each line in them must bring its own CRLF; the
        // last `\r\n` here is the blank line that ends the head. An empty `host` sends a request
        // with no Host line at all.
        return request(from, "GET " + path + " HTTP/1.1\r\n" + host + headers + "\r\n");
    }

    // Access settings travel in the query of `path`, which leaves the body empty and sends
    // `Content-Length: 0`; a new name travels as JSON in `body`. The length counts bytes, so a
    // character of two UTF-8 bytes counts as two.
    Response post(const uint8_t from[4], const std::string& path, const std::string& body = "") {
        return request(from, "POST " + path + " HTTP/1.1\r\n" + kHost + "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // Null until the first `serve()`, and replaced by each later one. The fixture's own list keeps
    // the networks alive, so nothing is freed here.
    NetMemoryNetwork* net_ = nullptr;
};

// The order matters: both tables and the preflight run while the mode is still disabled, so a 200
// from `/api/status` there comes from address trust. The mode is enabled at the very end.
TEST_F(WebSrvTest, AccessByModeAddressAndOrigin) {
    serve([&] {
        struct Case {
            const char* name;
            const uint8_t* from;
            std::string path;
            std::string headers;
            int status;
        } cases[] = {
            {"Wi-Fi peer, access disabled", kWifiPhone, "/api/status", "", 403},
            {"version is always allowed", kWifiPhone, "/api/version", "", 200},
            {"access mode is always readable", kWifiPhone, "/api/access", "", 200},
            {"USB computer", kUsbComputer, "/api/status", "", 200},
            {"loopback repeater", kLoopback, "/api/status", "", 200},
            {"loopback, not a repeater", kLoopbackStranger, "/api/status", "", 403},
            {"USB computer, page of the device", kUsbComputer, "/api/status", "Origin: http://10.0.4.20\r\n", 200},
            {"USB computer, foreign page", kUsbComputer, "/api/status", "Origin: http://evil.example\r\n", 403},
            {"loopback, foreign page", kLoopback, "/api/status", "Origin: http://10.0.4.99:8080\r\n", 403},
            {"loopback, page of another port", kLoopback, "/api/status", "Origin: http://10.0.4.20:3000\r\n", 403},
            {"loopback, the device's page over another scheme", kLoopback, "/api/status", "Origin: https://10.0.4.20\r\n", 403},
            {"loopback, a sandboxed page", kLoopback, "/api/status", "Origin: null\r\n", 403},
            {"USB computer, WebSocket of a foreign page", kUsbComputer, "/api/status",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n", 403},
            // Trusted, then refused by the status family, which has no WebSocket.
            {"USB computer, WebSocket of the device's page", kUsbComputer, "/api/status",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://10.0.4.20\r\n", 405},
        };
        for (const Case& access : cases) {
            Response response = get(access.from, access.path, access.headers);
            EXPECT_EQ(response.status, access.status) << access.name << ": " << response.body;
        }
        // The Host decides too: a name some other party's DNS can point here gets no trust.
        struct HostCase {
            // The whole header line with its CRLF, as `get()` inserts it unchanged; the empty
            // string in the last case leaves the header out.
            std::string host;
            std::string origin;
            int status;
        } hosts[] = {
            {"Host: kuvobar.local\r\n", "Origin: http://KUVOBAR.local\r\n", 200},
            {"Host: localhost:8080\r\n", "Origin: http://localhost:8080\r\n", 200},
            {"Host: 127.0.0.1:80\r\n", "Origin: http://127.0.0.1\r\n", 200},
            {"Host: [::1]:8080\r\n", "", 200},
            {"Host: 127.0.0.1:8080\r\n", "Origin: http://127.0.0.1:3000\r\n", 403},
            {"Host: evil.test\r\n", "", 403},
            {"Host: evil.test\r\n", "Origin: http://evil.test\r\n", 403},
            {"Host: kuvobar.local.evil.test\r\n", "", 403},
            {"Host: 10.0.4.20:99999\r\n", "", 403},
            {"Host: 10.0.4.256\r\n", "", 403},
            {"", "", 403},
        };
        // Each request comes from a registered repeater, so the address is trusted and a 403 can
        // only stem from the Host or the Origin. Port 80 equals no port, and case is ignored in
        // names. `kuvobar.local.evil.test` rules out a match on the beginning alone, 99999 is
        // beyond the largest port, 65535, and 256 beyond the largest address byte.
        for (const HostCase& host : hosts) {
            EXPECT_EQ(get(kLoopback, "/api/status", host.origin, host.host).status, host.status) << host.host << host.origin;
        }
        Response refused = get(kWifiPhone, "/api/status");
        EXPECT_EQ(refused.body, "{\"error\":\"Forbidden\"}\n");

        // The phone has no access at this point and sends neither Host nor key, yet gets 200.
        // Browsers send a preflight without the values of custom headers such as the key, so it
        // has to be answered ahead of the access rule. With no body there is no Content-Type
        // either.
        Response preflight = request(kWifiPhone, "OPTIONS /api/status HTTP/1.1\r\n\r\n");
        EXPECT_EQ(preflight.status, 200);
        EXPECT_NE(preflight.head.find("Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"), std::string::npos);
        EXPECT_EQ(preflight.head.find("Content-Type"), std::string::npos);
        EXPECT_EQ(preflight.body, "");

        // The USB computer may change the mode while access is disabled, because its address is
        // trusted. The phone's next request already passes, with no restart in between.
        EXPECT_EQ(post(kUsbComputer, "/api/access?mode=enabled").status, 200);
        EXPECT_EQ(get(kWifiPhone, "/api/status").status, 200);
    });
}

TEST_F(WebSrvTest, KeyModeAndTheGuessingGuard) {
    serve([&] {
        EXPECT_EQ(post(kLoopback, "/api/access?mode=key&key=1234").status, 200);
        // Read without a key by the phone: the reply says that a key is set but not which one.
        EXPECT_EQ(get(kWifiPhone, "/api/access").body, "{\"mode\":\"key\",\"key_valid\":true}\n");
        struct Case {
            std::string headers;
            std::string path;
            int status;
        } cases[] = {
            {"X-API-Token: 1234\r\n", "/api/status", 200},
            {"X-API-Token: 12345\r\n", "/api/status", 403},
            {"", "/api/status", 403},
            // The key passes for a WebSocket in the query; status then refuses the method.
            {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "/api/status?x-api-token=1234", 405},
            {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "/api/status?x-api-token=1235", 403},
        };
        // This leaves the phone with two wrong keys on its account, 12345 in the header and 1235
        // in the query. The request with no key is refused as well but is not counted; if it were,
        // the eighth wrong key in the loop below would already meet a shut guard. 12345 also shows
        // that a key merely starting with the right one fails.
        for (const Case& key : cases) EXPECT_EQ(get(kWifiPhone, key.path, key.headers).status, key.status) << key.headers;
        // A program on the device's own loopback that is no repeater needs the key like a phone.
        EXPECT_EQ(get(kLoopbackStranger, "/api/status").status, 403);
        EXPECT_EQ(get(kLoopbackStranger, "/api/status", "X-API-Token: 1234\r\n").status, 200);
        // Key mode does not take away a repeater's trust. The stranger with the same IP address
        // was refused just above, so it is the registered connection that counts.
        EXPECT_EQ(get(kLoopback, "/api/status").status, 200);

        // Two wrong keys so far; eight more within the minute shut the phone out, right key or not.
        for (int i = 0; i < 8; i++) EXPECT_EQ(get(kWifiPhone, "/api/status", "X-API-Token: 9999\r\n").status, 403);
        // The key is right this time, so the 429 shows that the guard answers before the key can
        // help.
        Response shut = get(kWifiPhone, "/api/status", "X-API-Token: 1234\r\n");
        EXPECT_EQ(shut.status, 429);
        EXPECT_NE(firmware_test_log().find("Too many wrong access keys from 192.168.1.50"), std::string::npos);
        // Looking for 1234 also covers the wrong key 12345, which contains it.
        EXPECT_EQ(firmware_test_log().find("1234"), std::string::npos) << "the key reached the log";
        const uint8_t other_phone[4] = {192, 168, 1, 51};
        EXPECT_EQ(get(other_phone, "/api/status", "X-API-Token: 1234\r\n").status, 200);
        // One second more than the guard's minute, so the phone's ten wrong keys have lapsed and
        // the right key works again.
        dexi_delay_ms(61 * 1000);
        EXPECT_EQ(get(kWifiPhone, "/api/status", "X-API-Token: 1234\r\n").status, 200);
    });
}

TEST_F(WebSrvTest, VersionCheck) {
    serve([&] {
        // With access enabled the phone passes the access rule, so the statuses below come from
        // the version check.
        post(kLoopback, "/api/access?mode=enabled");
        struct Case {
            const char* version;
            const char* path;
            int status;
            const char* body;
        } cases[] = {
            {"12.3.1", "/api/status/system", 200, nullptr},
            {"11.0.0", "/api/status", 405, "{\"error\":\"Incompatible API version\"}\n"},
            {"abc", "/api/status", 400, "{\"error\":\"Bad Request\"}\n"},
            {"256.0.0", "/api/status", 400, nullptr},
            {"1.0.0", "/api/version", 200, "{\"api_semver\":\"12.0.0\"}\n"},
            {"12.0.100", "/api/status/system", 200, nullptr},  // longer than the WebSocket variable's 7
            {"12.345.6789-beta", "/api/status/system", 200, nullptr},
        };
        // The major number decides: 12.3.1 passes against the API's 12.0.0, 11.0.0 gets 405. A
        // major of 256 counts as malformed and gets 400, though 345 and 6789 pass in the later
        // places. `/api/version` answers even a client of version 1, which could not otherwise
        // learn what the device speaks.
        for (const Case& version : cases) {
            Response response = get(kWifiPhone, version.path, std::string("X-API-Sem-Ver: ") + version.version + "\r\n");
            EXPECT_EQ(response.status, version.status) << version.version;
            // A null `body` checks the status alone; the system status holds an uptime, which
            // differs from run to run.
            if (version.body != nullptr) {
                EXPECT_EQ(response.body, version.body) << version.version;
            }
        }
    });
}

TEST_F(WebSrvTest, SettingTheAccessMode) {
    serve([&] {
        struct Case {
            const char* query;
            int status;
            const char* mode_after;
        } cases[] = {
            {"mode=key&key=12a4", 400, "disabled"}, {"mode=key", 400, "disabled"},
            {"", 400, "disabled"},                  {"mode=open", 400, "disabled"},
            {"mode=enabled&key=12345678901", 400, "disabled"},
            {"mode=enabled", 200, "enabled"},       {"mode=key&key=4321", 200, "key"},
            {"mode=disabled", 200, "disabled"},
        };
        // The cases build on one another, as each posts and then reads the mode back. The refused
        // ones come first, so the mode staying disabled shows that a 400 changes nothing. An
        // overlong key is refused even with `mode=enabled`, which needs no key.
        for (const Case& access : cases) {
            EXPECT_EQ(post(kLoopback, std::string("/api/access?") + access.query).status, access.status) << access.query;
            EXPECT_NE(get(kLoopback, "/api/access").body.find(access.mode_after), std::string::npos) << access.query;
        }
        // Sent from a trusted connection, so the 405 is about the method and not about access.
        EXPECT_EQ(request(kLoopback, "PUT /api/access HTTP/1.1\r\n" + kHost + "Content-Length: 0\r\n\r\n").status, 405);
    });
}

TEST_F(WebSrvTest, AccessSettingsSurviveARestartAndAFailedWriteKeepsTheOldMode) {
    serve([&] { EXPECT_EQ(post(kLoopback, "/api/access?mode=key&key=2468").status, 200); });
    run([](Storage* storage) {
        // Sealed with the board's key: neither the key nor the file's layout shows on the card.
        std::string saved = read_file(storage, "/ext/apps_data/web_server/access.json");
        EXPECT_TRUE(seal_is_sealed(reinterpret_cast<const uint8_t*>(saved.data()), saved.size()));
        EXPECT_EQ(saved.find("2468"), std::string::npos);
        // Both field names of the plain JSON, `access_mode` and `access_key`, begin with this.
        EXPECT_EQ(saved.find("access_"), std::string::npos);
    });
    serve([&] {
        // The new server can know this key only from the sealed file, so the 200 shows that it was
        // opened and loaded at start.
        EXPECT_EQ(get(kWifiPhone, "/api/status", "X-API-Token: 2468\r\n").status, 200);
        // The settings file turns into a folder: writing fails, and the mode stays.
        Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        // The file has to go before a folder can take its name.
        storage_simply_remove(storage, "/ext/apps_data/web_server/access.json");
        storage_simply_mkdir(storage, "/ext/apps_data/web_server/access.json");
        dexi_record_close(RECORD_STORAGE);
        Response failed = post(kLoopback, "/api/access?mode=enabled");
        EXPECT_EQ(failed.status, 500);
        EXPECT_EQ(failed.body, "{\"error\":\"Failed to save access settings\"}\n");
        // The mode is read from the running server, as the file is gone by now. Still finding
        // `key` shows that a save that fails leaves the mode in use untouched.
        EXPECT_EQ(get(kWifiPhone, "/api/access").body, "{\"mode\":\"key\",\"key_valid\":true}\n");
    });
}

TEST_F(WebSrvTest, APlainAccessFileIsSealedAtTheNextSaveAndOpensOnlyOnItsBoard) {
    run([](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/apps_data");
        storage_simply_mkdir(storage, "/ext/apps_data/web_server");
        write_file(storage, "/ext/apps_data/web_server/access.json", R"({"access_mode":2,"access_key":"1357"})");
    });
    serve([&] {
        // The unsealed file is accepted as it is: its key 1357 works before anything has been
        // saved.
        EXPECT_EQ(get(kWifiPhone, "/api/status", "X-API-Token: 1357\r\n").status, 200);
        // This save rewrites the file, from then on in sealed form.
        EXPECT_EQ(post(kLoopback, "/api/access?mode=key&key=2468").status, 200);
    });
    std::string sealed;
    run([&](Storage* storage) { sealed = read_file(storage, "/ext/apps_data/web_server/access.json"); });
    EXPECT_TRUE(seal_is_sealed(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size()));
    EXPECT_EQ(sealed.find("2468"), std::string::npos);

    // The same card in another board: the file tells nothing, and the mode falls back to disabled.
    uint8_t other_board[kDeviceKeySize] = {0x5A};
    // The first byte is 0x5A and the others are zero, which makes a key different from the one the
    // file was sealed with. It is set before `serve()` because the server loads its settings when
    // it starts.
    device_key_set(other_board);
    serve([&] {
        EXPECT_EQ(get(kWifiPhone, "/api/access").body, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
        EXPECT_EQ(get(kWifiPhone, "/api/status", "X-API-Token: 2468\r\n").status, 403);
        EXPECT_NE(firmware_test_log().find("Sealed file does not open on this board"), std::string::npos);
    });
}

TEST_F(WebSrvTest, NameStatusAndRouting) {
    serve([&] {
        EXPECT_EQ(get(kLoopback, "/api/name").body, "{\"name\":\"KUVO Bar\"}\n");
        EXPECT_EQ(post(kLoopback, "/api/name", R"({"name":"A \"q\" \\ b"})").status, 200);
        EXPECT_EQ(get(kLoopback, "/api/name").body, "{\"name\":\"A \\\"q\\\" \\\\ b\"}\n");
        Response refused = post(kLoopback, "/api/name", R"({"name":"x~"})");
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, "{\"error\":\"Disallowed character: ~\"}\n");
        // A NUL inside the name is refused, not cut short; a byte the error echoes stays valid JSON.
        Response nul = post(kLoopback, "/api/name", R"({"name":"x\u0000y"})");
        EXPECT_EQ(nul.status, 400);
        EXPECT_EQ(nul.body, "{\"error\":\"Disallowed character: \\u0000\"}\n");
        EXPECT_EQ(post(kLoopback, "/api/name", "{\"name\":\"K\xC3\xA4se\"}").body,
                  "{\"error\":\"Disallowed character: \\u00c3\"}\n");
        EXPECT_EQ(post(kLoopback, "/api/name", R"({"name":"~\\u0000"})").body,
                  "{\"error\":\"Disallowed character: ~\"}\n");  // an escaped backslash, no NUL
        // 21 digits, one more than the limit.
        EXPECT_EQ(post(kLoopback, "/api/name", R"({"name":"123456789012345678901"})").body,
                  "{\"error\":\"Name exceeds 20 characters\"}\n");
        // Still the name set at the start: none of the refused requests above changed it, not even
        // in part.
        EXPECT_EQ(get(kLoopback, "/api/name").body, "{\"name\":\"A \\\"q\\\" \\\\ b\"}\n");
        for (const char* bad : {"not json", "{}", "{\"name\":5}"}) EXPECT_EQ(post(kLoopback, "/api/name", bad).status, 400) << bad;

        struct Case {
            std::string raw;
            int status;
        } routes[] = {
            {"DELETE /api/name HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405},
            // Unknown API paths fall through to the static files: 404 for GET, 405 otherwise.
            {"GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
            {"POST /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405},
            {"GET /api/status/foo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
            {"POST /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405},
            {"GET /api/versionx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
        };
        // Paths must match as a whole: `/api/versionx` and `/api/status/foo` are unknown even
        // though they begin like real endpoints. A known path with the wrong method gives 405.
        for (const Case& route : routes) EXPECT_EQ(request(kLoopback, route.raw).status, route.status) << route.raw;

        Response status = get(kLoopback, "/api/status");
        EXPECT_EQ(status.status, 200);
        // `rfind` with position 0 can match only at the start of the body, so this is a test for
        // its beginning.
        EXPECT_EQ(status.body.rfind("{\"device\":{", 0), 0u) << status.body;
        EXPECT_NE(status.body.find("},\"firmware\":{"), std::string::npos) << status.body;
        EXPECT_EQ(status.body.find("\"power\""), std::string::npos) << "no power service runs here";
        // The server has just started, so days, hours and minutes are zero; the seconds are left
        // out because they vary.
        EXPECT_NE(status.body.find("\"system\":{\"api_semver\":\"12.0.0\",\"uptime\":\"00d 00h 00m "), std::string::npos);
        EXPECT_NE(status.head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
        // A section asked for by its own path comes as a bare object, without the section's name
        // around it.
        Response system = get(kLoopback, "/api/status/system");
        EXPECT_EQ(system.body.rfind("{\"api_semver\":", 0), 0u);
        EXPECT_EQ(system.body.back(), '\n');
    });
}

// The device and power sections as the board and the running power service report them.
TEST_F(WebSrvTest, StatusReportsTheDeviceAndTheBatteryAsThePowerServiceSeesThem) {
    struct Case {
        const char* name;
        double battery_percent;
        bool usb;
        const char* state;
    } cases[] = {
        {"on battery", 50, false, "discharging"},
        {"charging from USB", 50, true, "charging"},
        {"full on USB", 100, true, "charged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server and its own power service, so the battery and USB settings
        // of one do not reach the next.
        serve([&] {
            PowerBoardConfig config;
            config.battery.percent = c.battery_percent;
            config.usb.plugged = c.usb;
            start_power(config);
            dexi_delay_ms(3000);  // a few one-second readings
            const Response status = get(kLoopback, "/api/status");
            EXPECT_EQ(status.status, 200);
            const std::string& body = status.body;
            const size_t device = body.find("{\"device\":{\"serial_number\":\"");
            const size_t firmware = body.find(",\"firmware\":{");
            const size_t system = body.find(",\"system\":{");
            const size_t power = body.find(",\"power\":{\"state\":\"" + std::string(c.state) + "\",\"battery_charge\":");
            EXPECT_EQ(device, 0u) << body;
            // The sections must come in this order. The explicit check on `power` is needed
            // because `npos` is the largest `size_t`: a missing section would otherwise pass as
            // lying after `system`.
            EXPECT_TRUE(firmware != std::string::npos && system > firmware && power > system && power != std::string::npos)
                << body;
            // A blank part: no OTP model or timestamp, the USB MAC the adapter gives the computer.
            EXPECT_NE(body.find("\"otp_valid\":false}"), std::string::npos) << body;
            EXPECT_NE(body.find("\"usb_mac\":\"02:"), std::string::npos) << body;
            const Response only = get(kLoopback, "/api/status/power");
            EXPECT_EQ(only.body.rfind("{\"state\":\"" + std::string(c.state) + "\"", 0), 0u) << only.body;
            EXPECT_NE(only.body.find("\"usb_voltage\":"), std::string::npos) << only.body;
            // No dot anywhere in the body means that every number in it is whole.
            EXPECT_EQ(only.body.find('.'), std::string::npos) << "fractions are dropped: " << only.body;
            EXPECT_EQ(only.body.back(), '\n');
        });
    }
}

TEST_F(WebSrvTest, StaticFrontEnd) {
    serve([&] {
        Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, "/ext/apps_assets");
        storage_simply_mkdir(storage, "/ext/apps_assets/web_server");
        storage_simply_mkdir(storage, "/ext/apps_assets/web_server/www");
        write_file(storage, "/ext/apps_assets/web_server/www/index.html", "<title>device</title>");
        dexi_record_close(RECORD_STORAGE);
        // Access is disabled and the phone sends no key, yet the page loads: the static files lie
        // outside the API's access rule. The path `/` stands for `index.html`.
        Response page = get(kWifiPhone, "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, "<title>device</title>");
        EXPECT_NE(page.head.find("Content-Type: text/html"), std::string::npos);
        EXPECT_EQ(get(kWifiPhone, "/missing.js").status, 404);
        EXPECT_EQ(request(kWifiPhone, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n").status, 405);
    });
}

TEST(WebSrvUptime, Format) {
    firmware_test_run([] {
        DexiString* text = dexi_string_alloc();
        // 90061 is 86400 + 3600 + 60 + 1 seconds: one day, one hour, one minute and one second.
        http_api_format_uptime(90061, text);
        EXPECT_STREQ(dexi_string_get_cstr(text), "01d 01h 01m 01s");
        // The same string is used again, so the result also shows that the function replaces the
        // old text and does not append to it.
        http_api_format_uptime(0, text);
        EXPECT_STREQ(dexi_string_get_cstr(text), "00d 00h 00m 00s");
        dexi_string_free(text);
    });
}

}  // namespace
