// The HTTP repeater between a bonded phone and a stand-in web server on the device's loopback
// port 80: answers cut into 237-byte notifications, the request counter in "Uart Cnt", a session
// reset, and a piece the phone never confirms. lwIP keeps process-wide state: one scenario per test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ble/tests/ble_fixture.h"
#include "dexi/core/thread.h"
#include "net_engine/net_engine.h"
#include "net_lwip/net_lwip_socket.h"
#include "network/network.h"

namespace {

// Answers "GET /N" with N bytes of a repeating pattern (the status line and headers included)
// and closes, as the web server does for "Connection: close".
std::string answer_of(size_t size) {
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    std::string body;
    while (head.size() + body.size() < size) body += static_cast<char>('a' + body.size() % 26);
    return head + body;
}

void stand_in(NetConn* c, NetEvent event, void*) {
    if (event != NetEventRead) return;
    const std::string received(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
    if (received.find("\r\n\r\n") == std::string::npos) return;
    const size_t size = std::stoul(received.substr(received.find('/') + 1));
    const std::string answer = answer_of(size);
    net_send(c, answer.data(), answer.size());
    net_iobuf_del(&c->recv, 0, c->recv.len);
    c->is_draining = true;
}

int32_t stand_in_server(void*) {
    NetSocketTransport transport = net_lwip_transport();
    NetMgr* mgr = net_mgr_alloc(&transport, &kNetLimitsDefault);
    net_listen(mgr, "tcp://0.0.0.0:80", stand_in, nullptr);
    for (;;) net_mgr_poll(mgr, 1000);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class BleHttpTest : public BleTest {
protected:
    static Ble* start_paired() {
        network_on_system_start();
        DexiThread* server = dexi_thread_alloc_ex("StandIn", 4096, stand_in_server, nullptr);
        dexi_thread_start(server);
        Ble* ble = start_ble();
        EXPECT_TRUE(ble_start(ble));
        EXPECT_EQ(with_phone([](BleChannel& phone) { return phone.phone_pair(); }), "");
        return ble;
    }

    static void request(size_t size) {
        const std::string text = "GET /" + std::to_string(size) + " HTTP/1.1\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(with_phone([&](BleChannel& phone) { return phone.phone_write(2, 0, bytes_of(text)); }), "");
    }

    // The phone's notifications of the Nordic UART service: Tx sizes, and the counters written.
    static void heard(std::vector<size_t>* tx_sizes, std::string* tx, std::vector<uint32_t>* counters) {
        for (const auto& n : with_phone([](BleChannel& phone) { return phone.notifications(); })) {
            if (n.service != 2) continue;
            if (n.characteristic == 1) {
                tx_sizes->push_back(n.value.size());
                tx->append(n.value.begin(), n.value.end());
            } else if (n.characteristic == 2 && n.value.size() == 4) {
                counters->push_back(n.value[0] | (n.value[1] << 8) | (n.value[2] << 16) | (n.value[3] << 24));
            }
        }
    }

    static size_t counters_heard() {
        std::vector<size_t> sizes;
        std::string tx;
        std::vector<uint32_t> counters;
        heard(&sizes, &tx, &counters);
        return counters.size();
    }
};

TEST_F(BleHttpTest, AnAnswerLeavesIn237BytePiecesAndTheCounterFollowsTheSession) {
    run([](Storage*) {
        start_paired();
        request(600);
        ASSERT_TRUE(wait_until([] { return counters_heard() == 1; }));
        std::vector<size_t> sizes;
        std::string tx;
        std::vector<uint32_t> counters;
        heard(&sizes, &tx, &counters);
        EXPECT_EQ(sizes, (std::vector<size_t>{237, 237, 126}));
        EXPECT_EQ(tx, answer_of(600));
        EXPECT_EQ(counters, std::vector<uint32_t>{1});

        request(50);
        ASSERT_TRUE(wait_until([] { return counters_heard() == 2; }));

        // The phone starts over: counter 0 on a fresh connection, and the next request is 1.
        with_phone([](BleChannel& phone) { return phone.phone_write(2, 2, {0, 0, 0, 0}); });
        ASSERT_TRUE(wait_until([] { return counters_heard() == 3; }));
        request(50);
        ASSERT_TRUE(wait_until([] { return counters_heard() == 4; }));
        sizes.clear();
        tx.clear();
        counters.clear();
        heard(&sizes, &tx, &counters);
        EXPECT_EQ(counters, (std::vector<uint32_t>{1, 2, 0, 1}));
        const std::string log = firmware_test_log();
        EXPECT_NE(log.find("Session reset"), std::string::npos);

        // Other values and sizes change nothing.
        with_phone([](BleChannel& phone) { return phone.phone_write(2, 2, {5, 0, 0, 0}); });
        with_phone([](BleChannel& phone) { return phone.phone_write(2, 2, {0, 0}); });
        dexi_delay_ms(50);
        EXPECT_EQ(counters_heard(), 4u);
        EXPECT_NE(firmware_test_log().find("Session not 0, ignore"), std::string::npos);
        EXPECT_NE(firmware_test_log().find("Wrong session data size"), std::string::npos);
    });
}

TEST_F(BleHttpTest, APieceThePhoneNeverConfirmsResetsTheSessionAndDropsTheRest) {
    run([](Storage*) {
        start_paired();
        with_phone([](BleChannel& phone) { return phone.withhold_confirmations(2, true), 0; });
        request(600);
        const uint32_t start = dexi_get_tick();
        ASSERT_TRUE(wait_until([] { return counters_heard() == 1; }, 10000));
        EXPECT_GE(dexi_get_tick() - start, 4000u);
        std::vector<size_t> sizes;
        std::string tx;
        std::vector<uint32_t> counters;
        heard(&sizes, &tx, &counters);
        EXPECT_EQ(sizes, std::vector<size_t>{237});
        EXPECT_EQ(counters, std::vector<uint32_t>{0});
        EXPECT_NE(firmware_test_log().find("A piece was not confirmed"), std::string::npos);
    });
}

}  // namespace
