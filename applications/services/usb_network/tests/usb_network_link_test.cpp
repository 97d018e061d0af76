// The computer on the link: its lease from the device's DHCP server, names answered by mDNS, and
// a frame sent while the computer has suspended the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "models/usb_host/ip_frames.h"
#include "usb_network/tests/usb_network_fixture.h"
#include "usb_network/usb_network_i.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One computer more than the server has addresses. The 0x02 in the first byte marks a locally
// administered unicast address.
const MacAddress kComputers[4] = {{0x02, 0, 0, 0, 0, 0x11}, {0x02, 0, 0, 0, 0, 0x12}, {0x02, 0, 0, 0, 0, 0x13},
                                  {0x02, 0, 0, 0, 0, 0x14}};

TEST_F(UsbNetworkScenario, ComputersLeaseTheThreeAddressesAfterTheDevice) {
    run_with_computer(
        [](UsbHost& host) {
            enumerate(host);
            for (int i = 0; i < 3; ++i) {
                UsbHostLease lease;
                // A failed ASSERT leaves only this lambda. The computer's thread still finishes
                // and sets its done flag, so the scenario does not hang, and the device step below
                // runs all the same.
                ASSERT_TRUE(host.take_lease(kComputers[i], &lease)) << i;
                EXPECT_EQ(lease.address, (Ip4Address{10, 0, 4, static_cast<uint8_t>(21 + i)}));
                EXPECT_EQ(lease.server, (Ip4Address{10, 0, 4, 20}));
                EXPECT_EQ(lease.netmask, (Ip4Address{255, 255, 255, 0}));
                EXPECT_EQ(lease.lease_time, 86400u);
                EXPECT_EQ(lease.domain, "usb");
            }
            // The same computer asking again keeps its address; a fourth one gets none.
            UsbHostLease again;
            // The table is full by now, so this succeeds only because the server finds the entry
            // by the computer's MAC address. kComputers[1] was the second to ask and so holds .22.
            ASSERT_TRUE(host.take_lease(kComputers[1], &again));
            EXPECT_EQ(again.address, (Ip4Address{10, 0, 4, 22}));
            UsbHostLease none;
            EXPECT_FALSE(host.take_lease(kComputers[3], &none, 300));
        },
        {},
        [](UsbNetwork* usb_network) {
            // The range is tested at both edges: the device's own address just below the first
            // lease and .24 just above the last are not DHCP addresses.
            const uint8_t addresses[][4] = {{10, 0, 4, 20}, {10, 0, 4, 21}, {10, 0, 4, 22}, {10, 0, 4, 23}, {10, 0, 4, 24}};
            const bool expected[] = {false, true, true, true, false};
            for (size_t i = 0; i < 5; ++i) EXPECT_EQ(usb_network_is_dhcp_addr(usb_network, addresses[i]), expected[i]) << i;
        });
}

// ---- mDNS --------------------------------------------------------------------------------------------

Bytes dns_query(uint16_t id, const std::vector<std::string>& labels, uint16_t type) {
    // The fixed 12-byte DNS header, high byte first: the id, no flags, one question and no records
    // in the other three sections.
    Bytes query = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (const std::string& label : labels) {
        // Each label goes out as its length and its characters, so "local" becomes 5, l, o, c, a,
        // l. Labels must stay within DNS's 63 characters, as larger length bytes have another
        // meaning.
        query.push_back(static_cast<uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    // The zero ends the name, then come the type and class 1 (Internet).
    query.insert(query.end(), {0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
    return query;
}

// Searches the raw bytes without parsing records, so the expected bytes may stand anywhere in the
// answer. Including a length byte in the needle makes a chance match less likely.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Answers ARP requests for `own` until a UDP datagram to `port` arrives.
bool await_udp(UsbHost& host, const MacAddress& mac, const Ip4Address& own, uint16_t port, UdpDatagram* answer) {
    std::vector<uint8_t> frame;
    // The limit applies to each wait for a frame and not to the whole call, so other traffic on
    // the link prolongs the search for the answer.
    while (host.receive_frame(&frame, 3000)) {
        // An ARP request for our address: EtherType 0x0806, operation 1, target address at offset
        // 38. The size check comes first because 42 bytes (14 Ethernet + 28 ARP) are needed for
        // these reads.
        if (frame.size() >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[21] == 1 &&
            std::memcmp(frame.data() + 38, own.data(), 4) == 0) {
            // Without this reply the device can't learn the MAC address for its unicast answer,
            // and the awaited datagram might never be sent.
            Bytes reply(42);
            std::memcpy(reply.data(), frame.data() + 6, 6);
            std::memcpy(reply.data() + 6, mac.data(), 6);
            reply[12] = 0x08, reply[13] = 0x06;
            // Hardware type, protocol type and address lengths are the same in request and reply;
            // only the operation after them changes, to 2.
            std::memcpy(reply.data() + 14, frame.data() + 14, 6);
            reply[20] = 0, reply[21] = 2;
            std::memcpy(reply.data() + 22, mac.data(), 6);
            std::memcpy(reply.data() + 28, own.data(), 4);
            // The asker's MAC and IP address, 6 + 4 bytes, move from the sender fields to the
            // target fields.
            std::memcpy(reply.data() + 32, frame.data() + 22, 10);
            host.send_frame(reply);
            continue;
        }
        // A datagram to another port is parsed into `answer` too before the loop goes on, so its
        // content counts only when the function returns true.
        if (ip_frames_parse_udp(frame, answer) && answer->destination_port == port) return true;
    }
    return false;
}

TEST_F(UsbNetworkScenario, MdnsAnswersTheHostNameAndTheWebService) {
    run_with_computer([](UsbHost& host) {
        const UsbHostDevice device = enumerate(host);
        UsbHostLease lease;
        ASSERT_TRUE(host.take_lease(kComputers[0], &lease));
        host.port().host_sleep(2'000'000);  // the device has made sure that its name is its own
        struct Question {
            std::vector<std::string> name;
            uint16_t type;
            Bytes expected;
        };
        // Type 1 asks for an IPv4 address and expects its four raw bytes. Type 12 asks which
        // instances offer the service and expects the label "httpd" with its length byte 5.
        const Question questions[] = {
            {{"kuvobar", "local"}, 1, {10, 0, 4, 20}},
            {{"_http", "_tcp", "local"}, 12, {5, 'h', 't', 't', 'p', 'd'}},
        };
        uint16_t id = 0x4000;
        for (const Question& q : questions) {
            // A one-shot query from an ordinary port is answered straight back to the asker.
            UdpDatagram query;
            query.source_mac = kComputers[0];
            query.destination_mac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
            query.source = lease.address;
            query.destination = {224, 0, 0, 251};
            query.source_port = 40000;
            query.destination_port = 5353;
            // Each question has its own id, 0x4001 and then 0x4002, so a late answer to the first
            // can't pass for one to the second.
            query.payload = dns_query(++id, q.name, q.type);
            host.send_frame(ip_frames_build_udp(query));
            UdpDatagram answer;
            ASSERT_TRUE(await_udp(host, kComputers[0], lease.address, 40000, &answer)) << q.name[0];
            const Bytes& dns = answer.payload;
            // Has to stop the test, as the checks below read the header up to byte 7.
            ASSERT_GE(dns.size(), 12u);
            EXPECT_EQ(dns[0] << 8 | dns[1], id);
            EXPECT_GT(dns[6] << 8 | dns[7], 0) << "answers";
            EXPECT_TRUE(contains(dns, q.expected)) << q.name[0];
        }
        // The TXT record of the web service carries its path.
        UdpDatagram query;
        query.source_mac = kComputers[0];
        query.destination_mac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
        query.source = lease.address;
        query.destination = {224, 0, 0, 251};
        query.source_port = 40000;
        query.destination_port = 5353;
        // Type 16 is TXT. The name starts with the instance "httpd" that the service query above
        // returned.
        query.payload = dns_query(0x5000, {"httpd", "_http", "_tcp", "local"}, 16);
        host.send_frame(ip_frames_build_udp(query));
        UdpDatagram answer;
        ASSERT_TRUE(await_udp(host, kComputers[0], lease.address, 40000, &answer));
        // A TXT string carries its length in front: "path=/" has 6 characters.
        EXPECT_TRUE(contains(answer.payload, {6, 'p', 'a', 't', 'h', '=', '/'}));
    });
}

// ---- Suspend -------------------------------------------------------------------------------------------

TEST_F(UsbNetworkScenario, AFrameSentWhileSuspendedIsRefusedAtOnce) {
    run_with_computer(
        [](UsbHost& host) {
            enumerate(host);
            // The computer suspends the bus as its last act. The device step runs only after the
            // computer's thread has ended, so nothing resumes the bus in between.
            host.suspend();
        },
        {},
        [](UsbNetwork* usb_network) {
            dexi_delay_ms(1);  // the stack takes in the suspend
            // linkoutput is called directly here and not by the stack, so this thread must hold
            // the core lock as the stack would.
            LOCK_TCPIP_CORE();
            // 60 bytes are the shortest Ethernet frame without its checksum; ETH_PAD_SIZE adds the
            // padding lwIP keeps in front of the header.
            struct pbuf* p = pbuf_alloc(PBUF_RAW, 60 + ETH_PAD_SIZE, PBUF_RAM);
            std::memset(p->payload, 0xFF, p->len);
            const uint32_t before = dexi_get_tick();
            const err_t result = usb_network->added->linkoutput(usb_network->added, p);
            // The tick must not move at all: a driver that waited for the bus here would hold the
            // core lock meanwhile and stall the whole stack. EXPECT and not ASSERT, so that the
            // buffer and the lock are released even on failure.
            EXPECT_EQ(dexi_get_tick(), before);
            // The caller keeps its reference to the buffer whatever linkoutput returns, so it is
            // freed here.
            pbuf_free(p);
            UNLOCK_TCPIP_CORE();
            EXPECT_EQ(result, ERR_USE);
        });
}

}  // namespace
