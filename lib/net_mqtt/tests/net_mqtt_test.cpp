// The MQTT 5 parser on what brokers send, case by case, and the client's PUBLISH read back by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_mqtt/net_mqtt.h"

namespace {

using Bytes = std::string;

// A separate encoder from the client's own, so the parser cases do not rest on the code in
// net_mqtt.cpp.
Bytes varint(size_t n) {
    Bytes out;
    do {
        uint8_t digit = n % 128;
        n /= 128;
        out += char(n > 0 ? digit | 0x80 : digit);
    } while (n > 0);
    return out;
}
Bytes text(const Bytes& s) { return Bytes{char(s.size() >> 8), char(s.size() & 0xFF)} + s; }
// The length is computed from the body, so cases that need a wrong length spell out their bytes or
// cut the result short.
Bytes packet(uint8_t first, const Bytes& body) { return Bytes(1, char(first)) + varint(body.size()) + body; }
// Above QoS 0 the packet id is fixed at 7. Its bytes are given with an explicit size, since a
// plain literal would end at the leading NUL.
Bytes publish(uint8_t qos, const Bytes& topic, const Bytes& props, const Bytes& payload) {
    return packet(uint8_t(0x30 | qos << 1), text(topic) + (qos > 0 ? Bytes("\x00\x07", 2) : Bytes()) +
                                                varint(props.size()) + props + payload);
}

// A cap of 0 selects the parser's default.
NetMqttParse parse(const Bytes& bytes, NetMqttPacket* packet, size_t* used, size_t cap = 0) {
    return net_mqtt_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), cap, packet, used);
}

struct Case {
    const char* name;
    Bytes bytes;
    NetMqttParse result;
    // This and the reason code are compared for packets that parse; the failing cases leave both
    // at 0.
    uint8_t type;
    uint8_t reason_code;
};

TEST(NetMqtt, ParsesWhatABrokerSends) {
    // Holds two texts after its id, so skipping it correctly means reading both.
    const Bytes user_property = Bytes("\x26", 1) + text("k") + text("v");
    const std::vector<Case> cases = {
        {"CONNACK accepted", packet(0x20, Bytes("\x00\x00\x00", 3)), NetMqttParseOk, NetMqttPacketConnack, 0},
        {"CONNACK refused, with a reason string", packet(0x20, Bytes("\x00\x87\x04\x1f\x00\x01x", 7)), NetMqttParseOk,
         NetMqttPacketConnack, 0x87},
        {"SUBACK: the last reason code counts", packet(0x90, Bytes("\x00\x01\x00\x00\x80", 5)), NetMqttParseOk,
         NetMqttPacketSuback, 0x80},
        {"PUBACK without reason code", packet(0x40, Bytes("\x00\x05", 2)), NetMqttParseOk, NetMqttPacketPuback, 0},
        {"PINGRESP", packet(0xD0, ""), NetMqttParseOk, NetMqttPacketPingresp, 0},
        {"a header cut short", Bytes("\x20", 1), NetMqttParseNeedMore, 0, 0},
        {"a body cut short", packet(0x20, Bytes("\x00\x00\x00", 3)).substr(0, 4), NetMqttParseNeedMore, 0, 0},
        {"PUBREL without its flag bits", packet(0x60, Bytes("\x00\x01", 2)), NetMqttParseMalformed, 0, 0},
        {"SUBACK without reason codes", packet(0x90, Bytes("\x00\x01\x00", 3)), NetMqttParseMalformed, 0, 0},
        {"a length of five digits", Bytes("\x30\xff\xff\xff\xff\x01", 6), NetMqttParseMalformed, 0, 0},
        {"an undefined property", publish(0, "t", Bytes("\x7f\x00", 2), "x"), NetMqttParseMalformed, 0, 0},
        {"a property block longer than the packet", packet(0x30, text("t") + Bytes("\x09\x01\x00", 3)),
         NetMqttParseMalformed, 0, 0},
        {"two response topics", publish(0, "t", Bytes("\x08", 1) + text("a") + Bytes("\x08", 1) + text("b"), ""),
         NetMqttParseMalformed, 0, 0},
        {"a topic with NUL", publish(0, Bytes("a\0b", 3), "", ""), NetMqttParseMalformed, 0, 0},
        {"QoS 3", packet(0x36, text("t") + Bytes("\x00\x01\x00", 3)), NetMqttParseMalformed, 0, 0},
        {"QoS 1 with packet id 0", packet(0x32, text("t") + Bytes("\x00\x00\x00", 3)), NetMqttParseMalformed, 0, 0},
        {"CONNECT (only a client sends it)", packet(0x10, Bytes("\x00", 1)), NetMqttParseMalformed, 0, 0},
        {"a user property is skipped", publish(1, "t", user_property, "x"), NetMqttParseOk, NetMqttPacketPublish, 0},
    };
    for (const Case& c : cases) {
        NetMqttPacket packet{};
        size_t used = 0;
        EXPECT_EQ(int(parse(c.bytes, &packet, &used)), int(c.result)) << c.name;
        // Without Ok, `used` and the packet's fields carry no result to compare.
        if (c.result != NetMqttParseOk) continue;
        EXPECT_EQ(used, c.bytes.size()) << c.name;
        EXPECT_EQ(packet.type, c.type) << c.name;
        EXPECT_EQ(packet.reason_code, c.reason_code) << c.name;
    }
}

// The body is 3 bytes of topic, 1 of property length and 300 of payload, 304 in all, so the header
// is 30 B0 02. Those three bytes alone must give TooLarge under a cap of 256, not NeedMore. With
// its header the packet is 307 bytes, which fits 512.
TEST(NetMqtt, APacketOverTheCapIsRefusedFromItsHeaderAlone) {
    const Bytes big = publish(0, "t", "", Bytes(300, 'x'));
    NetMqttPacket packet{};
    size_t used = 0;
    EXPECT_EQ(parse(big.substr(0, 3), &packet, &used, 256), NetMqttParseTooLarge);
    EXPECT_EQ(parse(big, &packet, &used, 512), NetMqttParseOk);
}

TEST(NetMqtt, APublishCarriesItsThreePropertiesBothWays) {
    const NetMqttProperty props[] = {
        {NetMqttPropertyMessageExpiry, 60, {nullptr, 0}},
        {NetMqttPropertyResponseTopic, 0, net_str("sessions/s/up/v1/answer")},
        {NetMqttPropertyCorrelationData, 0, net_str("42")},
    };
    uint8_t out[256];
    // The properties take 5 + 26 + 5 = 36 bytes, and the body 32 for the topic, 2 for the id, 1 +
    // 36 for the properties and 2 for the payload. That is 73, or 75 with the header.
    const size_t len = net_mqtt_encode_publish(out, sizeof out, "sessions/s/up/v1/kuvo/snapshot", 2, 9, "{}", 2, props, 3);
    ASSERT_GT(len, 0u);
    // One byte less has room for everything but the end of the payload; the result must be 0, not
    // a shortened packet.
    EXPECT_EQ(net_mqtt_encode_publish(out, len - 1, "sessions/s/up/v1/kuvo/snapshot", 2, 9, "{}", 2, props, 3), 0u);

    NetMqttPacket packet{};
    size_t used = 0;
    ASSERT_EQ(net_mqtt_parse(out, len, 0, &packet, &used), NetMqttParseOk);
    EXPECT_EQ(used, len);
    EXPECT_EQ(packet.qos, 2);
    EXPECT_EQ(packet.packet_id, 9);
    EXPECT_EQ(Bytes(packet.topic.ptr, packet.topic.len), "sessions/s/up/v1/kuvo/snapshot");
    EXPECT_EQ(Bytes(packet.payload.ptr, packet.payload.len), "{}");
    ASSERT_EQ(packet.props_count, 3u);
    // Properties come back in the order they were written, so the indexes match `props` above.
    EXPECT_EQ(packet.props[0].integer, 60u);
    EXPECT_EQ(Bytes(packet.props[1].bytes.ptr, packet.props[1].bytes.len), "sessions/s/up/v1/answer");
    EXPECT_EQ(Bytes(packet.props[2].bytes.ptr, packet.props[2].bytes.len), "42");
}

}  // namespace

namespace {

// What CONNECT says about the log-in: a device without a token sends no password at all (an empty
// one is a password too), and the cap goes to the broker as the maximum packet size.
TEST(NetMqtt, ConnectCarriesAPasswordOnlyWhenThereIsOne) {
    const struct {
        const char* password;
        // User name 0x80 and clean start 0x02 make 0x82; a password adds 0x40, giving 0xC2.
        uint8_t flags;
        // The packet's last field: the user name when there is no password, otherwise the
        // password.
        const char* tail;
    } cases[] = {
        {nullptr, 0x82, "\x00\x04user"},
        {"secret", 0xC2, "\x00\x06secret"},
    };
    for (const auto& c : cases) {
        NetConn conn{};
        NetMqttSession session{};
        session.packet_max = 4096;
        const NetMqttConnectOptions options{"id", "user", c.password, 0, true};
        ASSERT_TRUE(net_mqtt_send_connect(&conn, &session, &options));
        // Copied out first, because the send buffer is freed on the next line.
        const Bytes sent(reinterpret_cast<const char*>(conn.send.buf), conn.send.len);
        net_iobuf_free(&conn.send);
        // The offsets here rely on a fixed header of two bytes, which holds while the body stays
        // below 128; it is 26 bytes without the password and 34 with it.
        EXPECT_EQ(sent.substr(2, 7), Bytes("\x00\x04MQTT\x05", 7));
        // Two header bytes, six for the "MQTT" text and one for the level put the flags at index
        // 9. Keep-alive takes 10 and 11, so the properties start at 12.
        EXPECT_EQ(uint8_t(sent[9]), c.flags) << (c.password ? c.password : "no password");
        EXPECT_EQ(sent.substr(12, 6), Bytes("\x05\x27\x00\x00\x10\x00", 6));  // maximum packet size 4096
        // The tails begin with a NUL, so their sizes are given: 2 + 6 for "secret", 2 + 4 for
        // "user".
        const Bytes tail(c.tail, c.password ? 8 : 6);
        EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    }
}

}  // namespace
