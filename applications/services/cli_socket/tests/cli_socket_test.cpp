// The network console as a TCP client on the loopback interface uses it: independent sessions,
// "exit" closing only its own connection, the session cap, a paste larger than the pipe, and the
// access rule for a peer that is neither the USB computer nor the device (played through the
// listener's peer override). lwIP keeps process-wide state: one scenario per test.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli.h"
#include "cli_socket/cli_socket.h"
#include "dexi/core/kernel.h"
#include "dexi/core/record.h"
#include "lwip/priv/tcp_priv.h"  // tcp_abandon: a peer that vanishes without a reset
#include "lwip/sockets.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "network/network.h"
#include "storage/tests/storage_fixture.h"
#include "web_srv/http_access.h"

namespace {

// Drives the console through real sockets: console() brings up the network, the command registry
// and the listener, then runs a test body that sends text and checks what comes back.
// ConsoleClient collects output in seen, and a successful wait removes everything up to the end of
// its match, so waits must follow the order of the output. The prompt below serves as the sign
// that a session has passed the gate and has a running shell.
const std::string kPrompt = ">: ";

// A console client in the test thread.
struct ConsoleClient {
    int fd = -1;
    std::string seen;

    bool open() {
        fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_len = sizeof(address);
        address.sin_family = AF_INET;
        address.sin_port = lwip_htons(kCliSocketPort);
        address.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
        // Receiving gives up after 100 ms, which lets wait_for check its own deadline even when
        // the console is silent.
        timeval timeout{0, 100 * 1000};
        lwip_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        return lwip_connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    void send(const std::string& text) { lwip_send(fd, text.data(), text.size(), 0); }
    // Reads until `text` was seen after what earlier waits consumed; false on time-out or close.
    bool wait_for(const std::string& text, uint32_t timeout_ms = 5000, bool* closed = nullptr) {
        uint32_t start = dexi_get_tick();
        for (;;) {
            // Searched before the deadline is checked, so text that has already been received is
            // found even with a time-out of 0.
            size_t at = seen.find(text);
            if (at != std::string::npos) {
                // Keeps what follows the match for the next wait. When the same text is printed
                // twice, two waits therefore need two copies.
                seen.erase(0, at + text.size());
                return true;
            }
            if (dexi_get_tick() - start > timeout_ms) return false;
            char buffer[1024];
            ssize_t n = lwip_recv(fd, buffer, sizeof(buffer), 0);
            if (n == 0) {
                if (closed != nullptr) *closed = true;
                return seen.find(text) != std::string::npos ? wait_for(text, 0) : false;
            }
            // A negative result is usually just the receive time-out; the loop then tries again
            // until the deadline.
            if (n > 0) seen.append(buffer, size_t(n));
        }
    }
    // True when the device closed the connection within the time.
    bool wait_closed(uint32_t timeout_ms = 5000) {
        bool closed = false;
        // Waits for text the console is not expected to print, so the wait ends by a close or by
        // the deadline. Only an orderly end of the stream sets closed, and the output read
        // meanwhile stays in seen.
        wait_for("\x01never\x01", timeout_ms, &closed);
        return closed;
    }
    void close() {
        // The descriptor is -1 while nothing is open, so closing twice does no harm.
        if (fd >= 0) lwip_close(fd);
        fd = -1;
    }
};

// A port probe run inside the TCP/IP thread: once connected it leaves at once, before any session
// thread can run: with a close of its sending side (what the device sees of `nc -z` through the
// USB computer, whose host socket is gone) or with a reset.
err_t swallow(void*, tcp_pcb* pcb, pbuf* p, err_t) {
    if (p == nullptr) return tcp_close(pcb);
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
}

err_t leave_when_connected(void* reset, tcp_pcb* pcb, err_t) {
    tcp_output(pcb);  // the handshake's last ACK, so that the device accepts
    if (*static_cast<bool*>(reset)) {
        tcp_abort(pcb);
        return ERR_ABRT;
    }
    tcp_recv(pcb, swallow);
    tcp_shutdown(pcb, 0, 1);
    return ERR_OK;
}

void start_probe(void* reset) {
    tcp_pcb* pcb = tcp_new();
    tcp_arg(pcb, reset);
    ip_addr_t loopback;
    IP_ADDR4(&loopback, 127, 0, 0, 1);
    tcp_connect(pcb, &loopback, kCliSocketPort, leave_when_connected);
}

// A peer that reads everything the device sends and then vanishes without a word: its control
// block goes, so the device hears nothing until it asks.
tcp_pcb* g_vanishing_peer = nullptr;

err_t listen_when_connected(void*, tcp_pcb* pcb, err_t) {
    g_vanishing_peer = pcb;
    tcp_recv(pcb, swallow);
    return ERR_OK;
}

void start_vanishing_peer(void*) {
    tcp_pcb* pcb = tcp_new();
    ip_addr_t loopback;
    IP_ADDR4(&loopback, 127, 0, 0, 1);
    tcp_connect(pcb, &loopback, kCliSocketPort, listen_when_connected);
}

void vanish(void*) { tcp_abandon(g_vanishing_peer, 0); }

class CliSocketTest : public StorageTest {
protected:
    static void console(const std::function<void()>& body) {
        run([&](Storage*) {
            network_on_system_start();
            network_init_current_thread();
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_commands(registry, CLI_CORE_COMMANDS, CLI_CORE_COMMANDS_COUNT);
            // The registry must be published before a client connects, because each admitted
            // session opens this record to start its shell.
            dexi_record_create(RECORD_CLI, registry);
            cli_socket_on_system_start();
            // The listener is started by a posted job; the pause lets the TCP/IP thread run it
            // before the body connects.
            dexi_delay_ms(10);
            body();
            network_deinit_current_thread();
        });
    }
};

TEST_F(CliSocketTest, SessionsAreIndependentAndExitClosesOnlyItsOwn) {
    console([] {
        ConsoleClient first, second;
        ASSERT_TRUE(first.open());
        ASSERT_TRUE(second.open());
        ASSERT_TRUE(first.wait_for(kPrompt));
        ASSERT_TRUE(second.wait_for(kPrompt));
        EXPECT_EQ(cli_socket_session_count(), 2u);
        first.send("uptime\r");
        // Stops after the tens digit of the seconds, so any uptime from 0 to 9 seconds matches.
        EXPECT_TRUE(first.wait_for("Uptime: 00d 00h 00m 0"));
        first.send("exit\r");
        EXPECT_TRUE(first.wait_closed());
        // Sent only after the first connection was seen to close, which shows that the second
        // session survived it.
        second.send("echo still here\r");
        EXPECT_TRUE(second.wait_for("still here\r\n"));
        second.close();  // the client leaving ends its session too
        // The session winds down in its own thread and lowers the count at the very end, so the
        // count is read only after a pause.
        dexi_delay_ms(500);
        EXPECT_EQ(cli_socket_session_count(), 0u);
        EXPECT_NE(firmware_test_log().find("[CliSocketServer] \033[0mStarted"), std::string::npos);
        first.close();
    });
}

TEST_F(CliSocketTest, AFifthSessionIsToldWhyAndClosed) {
    console([] {
        ConsoleClient clients[5];
        for (size_t i = 0; i < 4; i++) {
            ASSERT_TRUE(clients[i].open());
            // Waiting for the prompt proves that each of the four sessions has a shell before the
            // fifth client tries.
            ASSERT_TRUE(clients[i].wait_for(kPrompt)) << i;
        }
        // Connecting still succeeds, because the listener accepts first and then refuses with a
        // line of text.
        ASSERT_TRUE(clients[4].open());
        EXPECT_TRUE(clients[4].wait_for("Too many console sessions (at most 4), try again later\r\n"));
        EXPECT_TRUE(clients[4].wait_closed());
        clients[0].send("exit\r");
        EXPECT_TRUE(clients[0].wait_closed());
        // The client sees the close while the session is still being torn down, and its place is
        // freed only afterwards. Without the pause the late client could still be refused.
        dexi_delay_ms(200);
        ConsoleClient late;
        ASSERT_TRUE(late.open());
        EXPECT_TRUE(late.wait_for(kPrompt));
        for (ConsoleClient& client : clients) client.close();
        late.close();
    });
}

// Peers that leave before their session thread has run (a port scanner, `nc -z`) free their
// sessions: more of them than the cap, and a session still gets in afterwards.
TEST_F(CliSocketTest, PeersThatLeaveAtOnceFreeTheirSessions) {
    console([] {
        for (bool reset : {false, true}) {
            for (size_t i = 0; i < kCliSocketSessionsMax + 2; i++) {
                tcpip_callback(start_probe, &reset);
                dexi_delay_ms(20);
            }
            dexi_delay_ms(500);
            EXPECT_EQ(cli_socket_session_count(), 0u) << (reset ? "after resets" : "after closes");
        }
        ConsoleClient client;
        ASSERT_TRUE(client.open());
        EXPECT_TRUE(client.wait_for(kPrompt));
        client.close();
    });
}

TEST_F(CliSocketTest, APeerThatVanishedSilentlyIsFoundAndFreed) {
    console([] {
        tcpip_callback(start_vanishing_peer, nullptr);
        dexi_delay_ms(1000);
        tcpip_callback(vanish, nullptr);
        dexi_delay_ms(1000);
        EXPECT_EQ(cli_socket_session_count(), 1u) << "nothing tells the device yet";
        dexi_delay_ms(120 * 1000);
        EXPECT_EQ(cli_socket_session_count(), 0u);
    });
}

// A telnet peer that floods requests and reads nothing fills its own send buffer: answers beyond
// it are dropped with one log line, and the session still takes what it types next.
TEST_F(CliSocketTest, ANegotiationFloodIsAbsorbed) {
    console([] {
        ConsoleClient client;
        ASSERT_TRUE(client.open());
        std::string flood;
        for (size_t i = 0; i < 30000; i++) flood += "\xff\xfd\x05";  // DO STATUS, refused each time
        client.send(flood);
        client.send("echo still here\r");
        EXPECT_TRUE(client.wait_for("still here\r\n", 30000));
        const std::string log = firmware_test_log();
        const size_t first = log.find("reads no telnet answers");
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(log.find("reads no telnet answers", first + 1), std::string::npos) << "logged more than once";
        client.close();
    });
}

TEST_F(CliSocketTest, APasteLargerThanThePipeArrivesWhole) {
    console([] {
        ConsoleClient client;
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(client.wait_for(kPrompt));
        // The pipe holds 8192 bytes, so at least 3808 of these cannot fit while the shell reads
        // nothing. The test thus covers data left pending and resumed as room appears.
        const std::string text(12000, 'x');
        client.send("echo " + text + "\r");
        // The shell echoes what is typed, then the command prints it again.
        EXPECT_TRUE(client.wait_for(text, 30000));
        // The first wait consumed the echoed copy, so this one needs a second full copy, ended by
        // the command's line break.
        EXPECT_TRUE(client.wait_for(text + "\r\n", 30000));
        client.close();
    });
}

TEST_F(CliSocketTest, OtherPeersFollowTheAccessMode) {
    console([] {
        const uint8_t phone[4] = {192, 168, 1, 50};
        cli_socket_set_peer_override(phone);
        Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, "/ext/apps_data");
        storage_simply_mkdir(storage, "/ext/apps_data/web_server");
        auto set_access = [&](const std::string& json) { write_file(storage, "/ext/apps_data/web_server/access.json", json); };

        // No settings: access disabled.
        ConsoleClient refused;
        ASSERT_TRUE(refused.open());
        EXPECT_TRUE(refused.wait_for("Console access is disabled; enable it over USB first\r\n"));
        EXPECT_TRUE(refused.wait_closed());
        refused.close();

        set_access(R"({"access_mode":1,"access_key":""})");
        ConsoleClient enabled;
        ASSERT_TRUE(enabled.open());
        EXPECT_TRUE(enabled.wait_for(kPrompt));
        enabled.close();

        set_access(R"({"access_mode":2,"access_key":"1234"})");
        ConsoleClient keyed;
        ASSERT_TRUE(keyed.open());
        ASSERT_TRUE(keyed.wait_for("Access key: "));
        keyed.send("12345\r\n");
        EXPECT_TRUE(keyed.wait_for("Wrong access key\r\nAccess key: "));
        EXPECT_EQ(keyed.seen.find("12345"), std::string::npos) << "the key was echoed";
        keyed.send("1234\r\n");
        ASSERT_TRUE(keyed.wait_for(kPrompt));
        keyed.send("echo in\r");
        EXPECT_TRUE(keyed.wait_for("in\r\n"));
        keyed.close();

        // A script types the key and its first command at once: every byte of the command reaches
        // the shell, and the key's line feed runs no empty line.
        ConsoleClient script;
        ASSERT_TRUE(script.open());
        ASSERT_TRUE(script.wait_for("Access key: "));
        script.send("1234\r\nuptime\r\n");
        ASSERT_TRUE(script.wait_for("Uptime: ")) << script.seen;
        const std::string before_answer = script.seen.substr(0, script.seen.find("Uptime: "));
        size_t prompts = 0;
        for (size_t at = before_answer.find(kPrompt); at != std::string::npos; at = before_answer.find(kPrompt, at + 1)) {
            prompts++;
        }
        EXPECT_EQ(prompts, 1u) << script.seen;
        script.close();

        ConsoleClient guesser;
        ASSERT_TRUE(guesser.open());
        for (const char* guess : {"1111\r", "2222\r", "3333\r"}) {
            ASSERT_TRUE(guesser.wait_for("Access key: "));
            guesser.send(guess);
        }
        EXPECT_TRUE(guesser.wait_for("Too many wrong access keys\r\n"));
        EXPECT_TRUE(guesser.wait_closed());
        guesser.close();
        dexi_record_close(RECORD_STORAGE);
        cli_socket_set_peer_override(nullptr);
    });
}

// Reconnecting gives no new tries: the device's one guard counts every wrong key, from the console
// and the HTTP API alike, and shuts the peer out of both.
TEST_F(CliSocketTest, WrongKeysCountAcrossConnectionsAndWithTheHttpApi) {
    console([] {
        const uint8_t phone[4] = {192, 168, 1, 50};
        cli_socket_set_peer_override(phone);
        Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, "/ext/apps_data");
        storage_simply_mkdir(storage, "/ext/apps_data/web_server");
        write_file(storage, "/ext/apps_data/web_server/access.json", R"({"access_mode":2,"access_key":"1234"})");
        dexi_record_close(RECORD_STORAGE);
        access_guard_clear();

        access_guard_record_failure(phone);  // a wrong key over HTTP
        for (int connection = 0; connection < 3; connection++) {
            ConsoleClient guesser;
            ASSERT_TRUE(guesser.open());
            for (int guess = 0; guess < 3; guess++) {
                ASSERT_TRUE(guesser.wait_for("Access key: ")) << connection << guess;
                guesser.send("9999\r");
            }
            EXPECT_TRUE(guesser.wait_closed());
            guesser.close();
        }
        // Ten wrong keys: the right one is no longer asked for, here or over HTTP.
        EXPECT_TRUE(access_guard_blocks(phone));
        ConsoleClient owner;
        ASSERT_TRUE(owner.open());
        EXPECT_TRUE(owner.wait_for("Too many wrong access keys, try again later\r\n"));
        EXPECT_EQ(owner.seen.find("Access key: "), std::string::npos);
        EXPECT_TRUE(owner.wait_closed());
        owner.close();

        dexi_delay_ms(61 * 1000);
        ConsoleClient later;
        ASSERT_TRUE(later.open());
        ASSERT_TRUE(later.wait_for("Access key: "));
        later.send("1234\r");
        EXPECT_TRUE(later.wait_for(kPrompt));
        later.close();
        cli_socket_set_peer_override(nullptr);
    });
}

}  // namespace
