// MQTT 5 packets: building what the client sends and parsing what the broker sends. Runs in the
// polling thread of the connection's manager; packets are built in the device heap and appended to
// the connection's send buffer in one piece.
#include "net_mqtt/net_mqtt.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kProtocolLevel = 5;
constexpr uint8_t kConnectFlagUserName = 0x80;
constexpr uint8_t kConnectFlagPassword = 0x40;
constexpr uint8_t kConnectFlagCleanStart = 0x02;
constexpr uint8_t kPropertyMaximumPacketSize = 0x27;
constexpr size_t kFixedHeaderMax = 5;  // type byte and four bytes of remaining length
// Texts and binary values carry a 16-bit length in front, so 65535 bytes is the most one can hold.
constexpr size_t kTextMax = 0xFFFF;

// A null session or a cap of 0 falls back to the default. Sending, the size CONNECT announces and
// the parse in net_mqtt_process take their cap from here, so the three agree.
size_t packet_max_of(const NetMqttSession* session) {
    return session != nullptr && session->packet_max != 0 ? session->packet_max : kNetMqttPacketMaxDefault;
}

// ---- Building ------------------------------------------------------------------------------------

// A packet body being built; `failed` once a write did not fit.
struct Writer {
    // Borrowed from the caller; the writer neither grows nor frees it.
    uint8_t* buf;
    size_t capacity;
    size_t len;
    bool failed;

    void bytes(const void* data, size_t size) {
        // Since len never passes capacity, the subtraction cannot wrap, while len + size could.
        // The flag is sticky: after one refused write nothing more is stored, so callers may chain
        // writes and check once at the end.
        if (failed || size > capacity - len) {
            failed = true;
            return;
        }
        // An empty payload or property may come with a null pointer, which memcpy must not be
        // given.
        if (size > 0) memcpy(buf + len, data, size);
        len += size;
    }
    void byte(uint8_t value) { bytes(&value, 1); }
    void u16(uint16_t value) {
        const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
        bytes(b, 2);
    }
    void u32(uint32_t value) {
        const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        bytes(b, 4);
    }
    void varint(size_t value) {
        // The largest value four digits of seven bits can hold, 128^4 - 1.
        if (value > 268435455) {
            failed = true;
            return;
        }
        // Lowest seven bits first, with the top bit set while more digits follow: 321 is 65 + 2 *
        // 128 and becomes C1 02. The loop tests at the end so that 0 still writes one byte.
        do {
            uint8_t digit = value % 128;
            value /= 128;
            byte(value > 0 ? digit | 0x80 : digit);
        } while (value > 0);
    }
    void text(const void* data, size_t size) {
        // Tested before the cast below, which would turn a length of 65536 into 0.
        if (size > kTextMax) {
            failed = true;
            return;
        }
        u16(uint16_t(size));
        bytes(data, size);
    }
    void text(const char* cstr) { text(cstr, strlen(cstr)); }
};

// Has to count the same digits Writer::varint writes, as body sizes are worked out before anything
// is written: 127 takes one byte, 128 takes two.
size_t varint_size(size_t value) {
    size_t n = 1;
    while (value >= 128) {
        value /= 128;
        n++;
    }
    return n;
}

// Must stay in step with write_properties, whose block length comes from here. An expiry takes 1 +
// 4 bytes, another property 1 + 2 + its length, so correlation data "42" takes 5. An id the client
// does not write is counted as a text here and refused there.
size_t properties_size(const NetMqttProperty* props, size_t count) {
    size_t size = 0;
    for (size_t i = 0; i < count; i++) {
        size += 1 + (props[i].id == NetMqttPropertyMessageExpiry ? 4 : 2 + props[i].bytes.len);
    }
    return size;
}

void write_properties(Writer* w, const NetMqttProperty* props, size_t count) {
    w->varint(properties_size(props, count));
    for (size_t i = 0; i < count; i++) {
        w->byte(props[i].id);
        if (props[i].id == NetMqttPropertyMessageExpiry) {
            w->u32(props[i].integer);
        } else if (props[i].id == NetMqttPropertyResponseTopic || props[i].id == NetMqttPropertyCorrelationData) {
            w->text(props[i].bytes.ptr, props[i].bytes.len);
        } else {
            w->failed = true;  // the client writes only the kinds it knows
        }
    }
}

// Writes the fixed header and the body that `fill` writes into `out`; the bytes written or 0.
template <typename Fill>
size_t encode(uint8_t* out, size_t capacity, uint8_t first_byte, size_t body_size, Fill fill) {
    Writer w{out, capacity, 0, false};
    w.byte(first_byte);
    // The length goes out ahead of the body, so callers have to know the exact body size before
    // `fill` runs.
    w.varint(body_size);
    const size_t body_start = w.len;
    fill(&w);
    // A body that differs from the announced size would make the broker read the next packet from
    // the wrong byte, so a mismatch counts as failure just like a full buffer.
    if (w.failed || w.len - body_start != body_size) return 0;
    return w.len;
}

// Builds a packet of `body_size` bytes in the heap and appends it to the send buffer.
template <typename Fill>
bool send_packet(NetConn* c, const NetMqttSession* session, uint8_t first_byte, size_t body_size, Fill fill) {
    const size_t total = kFixedHeaderMax + body_size;
    // Refuses a large body before allocating for it. The header's size is known after encoding, so
    // the whole packet is measured against the cap again below.
    if (body_size > packet_max_of(session)) return false;
    auto* out = static_cast<uint8_t*>(malloc(total));
    const size_t len = encode(out, total, first_byte, body_size, fill);
    // The buffer is freed right after this, whatever the result, so net_send must not hold on to
    // the pointer.
    const bool sent = len > 0 && len <= packet_max_of(session) && net_send(c, out, len);
    free(out);
    return sent;
}

// Ids run from 1 to 65535 and then start at 1 again, because 0 is not a valid packet id. SUBSCRIBE
// and PUBLISH above QoS 0 draw from this one counter.
uint16_t next_packet_id(NetMqttSession* session) {
    session->last_packet_id = uint16_t(session->last_packet_id + 1);
    if (session->last_packet_id == 0) session->last_packet_id = 1;
    return session->last_packet_id;
}

// Uses the short form, where leaving out the reason code means success: PUBACK for id 7 is 40 02
// 00 07. PUBREL is the one acknowledgement with fixed flag bits, so its first byte is 62.
bool send_ack(NetConn* c, uint8_t type, uint16_t packet_id) {
    const uint8_t first = uint8_t(type << 4 | (type == NetMqttPacketPubrel ? 0x02 : 0));
    const uint8_t packet[4] = {first, 2, uint8_t(packet_id >> 8), uint8_t(packet_id)};
    return net_send(c, packet, sizeof packet);
}

// ---- Parsing -------------------------------------------------------------------------------------

struct Reader {
    // Moves together with `left`: p + left stays the end of the packet or property block being
    // read.
    const uint8_t* p;
    size_t left;
    bool failed;

    // Checks without advancing. Once a read has failed all later ones fail too and give 0 or an
    // empty text, so a parser can read several fields in a row and test `failed` once, before it
    // relies on them.
    bool take(size_t n) {
        if (failed || n > left) {
            failed = true;
            return false;
        }
        return true;
    }
    uint8_t byte() {
        if (!take(1)) return 0;
        left--;
        return *p++;
    }
    uint16_t u16() {
        if (!take(2)) return 0;
        uint16_t v = uint16_t(p[0] << 8 | p[1]);
        p += 2;
        left -= 2;
        return v;
    }
    uint32_t u32() {
        if (!take(4)) return 0;
        uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        p += 4;
        left -= 4;
        return v;
    }
    size_t varint() {
        size_t value = 0;
        for (int i = 0; i < 4; i++) {
            uint8_t digit = byte();
            if (failed) return 0;
            // Each digit adds seven bits, lowest first: C1 02 gives 65 + (2 << 7) = 321.
            value |= size_t(digit & 0x7F) << (7 * i);
            if ((digit & 0x80) == 0) return value;
        }
        failed = true;  // more than four digits
        return 0;
    }
    // Gives a view into the receive buffer, without a copy and without a terminating NUL. If the
    // length itself is cut short, u16 gives 0 and the sticky flag still makes take refuse.
    NetStr text() {
        size_t n = u16();
        if (!take(n)) return {nullptr, 0};
        NetStr s{reinterpret_cast<const char*>(p), n};
        p += n;
        left -= n;
        return s;
    }
    void skip(size_t n) {
        if (!take(n)) return;
        p += n;
        left -= n;
    }
};

// The encoding of a property's value by its id; 0 for an id MQTT 5 does not define.
enum class PropertyKind : uint8_t { Unknown, Byte, U16, U32, VarInt, Text, TextPair };

// A property has no overall length in front; its size follows from its id. That is why even
// ignored ids need an entry here, and why an unknown id cannot be stepped over and fails the
// block.
PropertyKind property_kind(uint8_t id) {
    switch (id) {
        case 0x01: case 0x17: case 0x19: case 0x24: case 0x25: case 0x28: case 0x29: case 0x2A:
            return PropertyKind::Byte;
        case 0x13: case 0x21: case 0x22: case 0x23:
            return PropertyKind::U16;
        case 0x02: case 0x11: case 0x18: case 0x27:
            return PropertyKind::U32;
        case 0x0B:
            return PropertyKind::VarInt;
        case 0x03: case 0x08: case 0x09: case 0x12: case 0x15: case 0x16: case 0x1A: case 0x1C: case 0x1F:
            return PropertyKind::Text;
        case 0x26:
            return PropertyKind::TextPair;
        default:
            return PropertyKind::Unknown;
    }
}

// Reads a property block; keeps the kinds the client uses when `packet` is given.
void read_properties(Reader* r, NetMqttPacket* packet) {
    size_t length = r->varint();
    // The block must lie within the packet before a second reader is set on it.
    if (!r->take(length)) return;
    // A reader of its own keeps a property that runs past the block from taking bytes of the
    // payload or reason codes behind it. The outer reader moves past the whole block at once.
    Reader block{r->p, length, false};
    r->skip(length);
    while (block.left > 0 && !block.failed) {
        const uint8_t id = block.byte();
        NetMqttProperty property{id, 0, {nullptr, 0}};
        switch (property_kind(id)) {
            case PropertyKind::Byte: block.byte(); break;
            case PropertyKind::U16: block.u16(); break;
            case PropertyKind::U32: property.integer = block.u32(); break;
            case PropertyKind::VarInt: block.varint(); break;
            case PropertyKind::Text: property.bytes = block.text(); break;
            case PropertyKind::TextPair: block.text(); block.text(); break;
            case PropertyKind::Unknown: block.failed = true; break;
        }
        const bool kept = id == NetMqttPropertyMessageExpiry || id == NetMqttPropertyResponseTopic ||
                          id == NetMqttPropertyCorrelationData;
        // With a null `packet` the properties are still checked for form, just not stored. After a
        // failure, the loop condition ends the loop.
        if (block.failed || !kept || packet == nullptr) continue;
        bool seen = false;
        // This search also guards the array: three ids are kept, each at most once, so props_count
        // cannot pass kNetMqttMessagePropertiesMax.
        for (size_t i = 0; i < packet->props_count; i++) seen = seen || packet->props[i].id == id;
        if (seen) {
            block.failed = true;  // each of these may appear once
        } else {
            packet->props[packet->props_count++] = property;
        }
    }
    // The block's failure has to be carried over, as callers look at the outer reader alone.
    if (block.failed) r->failed = true;
}

bool parse_publish(Reader* r, NetMqttPacket* packet) {
    // The four flag bits are DUP, two bits of QoS and RETAIN: 1011 is a repeated QoS 1 message
    // with retain set.
    packet->qos = (packet->flags >> 1) & 0x03;
    packet->retain = (packet->flags & 0x01) != 0;
    packet->dup = (packet->flags & 0x08) != 0;
    if (packet->qos > 2) return false;
    packet->topic = r->text();
    // At QoS 0 there is no id on the wire; reading one would swallow the property length.
    if (packet->qos > 0) packet->packet_id = r->u16();
    read_properties(r, packet);
    // MQTT 5 allows an empty topic with a topic alias, but CONNECT here announces no alias
    // maximum, which means none may be used. Checking `failed` first also keeps memchr below from
    // getting the null pointer of a failed text.
    if (r->failed || packet->topic.len == 0 || (packet->qos > 0 && packet->packet_id == 0)) return false;
    if (memchr(packet->topic.ptr, '\0', packet->topic.len) != nullptr) return false;
    // A payload has no length field: it is whatever remains of the packet, possibly nothing. It
    // must be taken before skip moves the reader to the end.
    packet->payload = {reinterpret_cast<const char*>(r->p), r->left};
    r->skip(r->left);
    return true;
}

// PUBACK, PUBREC, PUBREL, PUBCOMP: a packet id, then a reason code and properties when present.
bool parse_ack(Reader* r, NetMqttPacket* packet) {
    packet->packet_id = r->u16();
    // A two-byte body leaves the code at 0, success, from the cleared packet. A code may also come
    // without a property block, hence the second test.
    if (r->left > 0) packet->reason_code = r->byte();
    if (r->left > 0) read_properties(r, nullptr);
    // Bytes left over after the properties make the packet malformed.
    return !r->failed && r->left == 0;
}

bool parse_body(uint8_t type, Reader* r, NetMqttPacket* packet) {
    switch (type) {
        case NetMqttPacketConnack:
            packet->session_present = (r->byte() & 0x01) != 0;
            packet->reason_code = r->byte();
            if (r->left > 0) read_properties(r, nullptr);
            return !r->failed && r->left == 0;
        case NetMqttPacketPublish:
            return parse_publish(r, packet);
        case NetMqttPacketPuback:
        case NetMqttPacketPubrec:
        case NetMqttPacketPubrel:
        case NetMqttPacketPubcomp:
            return parse_ack(r, packet);
        case NetMqttPacketSuback:
        case NetMqttPacketUnsuback:
            packet->packet_id = r->u16();
            read_properties(r, nullptr);
            if (r->failed || r->left == 0) return false;  // at least one reason code
            // Steps to the final code, so with several the last one wins: codes 00 80 give 80.
            // net_mqtt_send_subscribe asks for one topic per packet, which brings one code back.
            r->skip(r->left - 1);
            packet->reason_code = r->byte();
            return !r->failed;
        case NetMqttPacketPingreq:
        case NetMqttPacketPingresp:
            return r->left == 0;
        case NetMqttPacketDisconnect:
        case NetMqttPacketAuth:
            // An empty body is valid here and leaves reason code 0.
            if (r->left > 0) packet->reason_code = r->byte();
            if (r->left > 0) read_properties(r, nullptr);
            return !r->failed && r->left == 0;
        default:
            return false;  // packets only a client sends
    }
}

// Flags every packet type must carry (PUBLISH's are its own).
bool flags_are_valid(uint8_t type, uint8_t flags) {
    if (type == NetMqttPacketPublish) return true;
    const bool needs_two = type == NetMqttPacketPubrel || type == NetMqttPacketSubscribe || type == NetMqttPacketUnsubscribe;
    return flags == (needs_two ? 0x02 : 0x00);
}

// A linear search is enough for at most kNetMqttAwaitingReleaseMax ids.
bool awaiting_release(const NetMqttSession* session, uint16_t packet_id) {
    for (size_t i = 0; i < session->awaiting_release_count; i++) {
        if (session->awaiting_release[i] == packet_id) return true;
    }
    return false;
}

void release(NetMqttSession* session, uint16_t packet_id) {
    for (size_t i = 0; i < session->awaiting_release_count; i++) {
        if (session->awaiting_release[i] != packet_id) continue;
        // Order does not matter, so the last id fills the gap: releasing 5 from 5, 7, 9 leaves 9,
        // 7. An id occurs once at most, since answer adds it only when it is absent; an unknown id
        // changes nothing.
        session->awaiting_release[i] = session->awaiting_release[--session->awaiting_release_count];
        return;
    }
}

// The protocol's own answers to a packet; false when the broker broke the protocol.
bool answer(NetConn* c, NetMqttSession* session, NetMqttPacket* packet, const char** reason) {
    switch (packet->type) {
        case NetMqttPacketPublish:
            if (packet->qos == 1) send_ack(c, NetMqttPacketPuback, packet->packet_id);
            if (packet->qos == 2) {
                // Set before the callback runs, so the callback can tell a repeat from a new
                // message. A repeat takes no second slot but is answered with PUBREC again, in
                // case the broker missed the first.
                packet->is_duplicate = awaiting_release(session, packet->packet_id);
                if (!packet->is_duplicate) {
                    // Tested before the write because the array is fixed. Repeats do not get here,
                    // so they are still answered when all slots are taken.
                    if (session->awaiting_release_count == kNetMqttAwaitingReleaseMax) {
                        *reason = "too many QoS 2 messages unreleased";
                        return false;
                    }
                    session->awaiting_release[session->awaiting_release_count++] = packet->packet_id;
                }
                send_ack(c, NetMqttPacketPubrec, packet->packet_id);
            }
            return true;
        case NetMqttPacketPubrel:
            // From here on the same id stands for a new message. PUBCOMP goes out even for an id
            // not in the list, which lets a repeated PUBREL finish.
            release(session, packet->packet_id);
            send_ack(c, NetMqttPacketPubcomp, packet->packet_id);
            return true;
        case NetMqttPacketPubrec:
            // Codes from 0x80 up are failures and end the exchange, so no PUBREL follows.
            if (packet->reason_code < 0x80) send_ack(c, NetMqttPacketPubrel, packet->packet_id);
            return true;
        case NetMqttPacketPingreq: {
            const uint8_t pong[2] = {NetMqttPacketPingresp << 4, 0};
            net_send(c, pong, sizeof pong);
            return true;
        }
        default:
            return true;
    }
}

}  // namespace

NetMqttParse net_mqtt_parse(const uint8_t* data, size_t size, size_t packet_max, NetMqttPacket* packet, size_t* used) {
    if (packet_max == 0) packet_max = kNetMqttPacketMaxDefault;
    // The shortest packet is two bytes, the type and one length digit.
    if (size < 2) return NetMqttParseNeedMore;
    size_t remaining = 0;
    size_t header = 1;
    for (;; header++) {
        // A fourth digit that still announces another is malformed at once, without waiting for a
        // fifth byte to arrive.
        if (header > 4) return NetMqttParseMalformed;
        if (header >= size) return NetMqttParseNeedMore;
        remaining |= size_t(data[header] & 0x7F) << (7 * (header - 1));
        if ((data[header] & 0x80) == 0) break;
    }
    // Turns the index of the last length digit into the size of the header: two digits end at
    // index 2, so the header is 3 bytes.
    header++;
    // Comes before the test for a complete body, so an oversized packet is refused from its header
    // rather than collected first.
    if (remaining > packet_max || header + remaining > packet_max) return NetMqttParseTooLarge;
    if (size < header + remaining) return NetMqttParseNeedMore;
    *packet = NetMqttPacket{};
    packet->type = data[0] >> 4;
    packet->flags = data[0] & 0x0F;
    // NeedMore and TooLarge have returned by now, leaving `packet` as it was; Malformed can leave
    // it partly filled.
    if (!flags_are_valid(packet->type, packet->flags)) return NetMqttParseMalformed;
    Reader r{data + header, remaining, false};
    if (!parse_body(packet->type, &r, packet) || r.failed) return NetMqttParseMalformed;
    *used = header + remaining;
    return NetMqttParseOk;
}

bool net_mqtt_process(NetConn* c, NetMqttSession* session, NetMqttPacketFn fn, void* arg, const char** reason) {
    *reason = nullptr;
    // The callback is given the connection and may close it, so the flag is looked at again before
    // each packet.
    while (c->recv.len > 0 && !c->is_closing) {
        NetMqttPacket packet;
        size_t used = 0;
        switch (net_mqtt_parse(c->recv.buf, c->recv.len, packet_max_of(session), &packet, &used)) {
            case NetMqttParseNeedMore:
                // The partial packet stays in the buffer and is parsed from its first byte on the
                // next call.
                return true;
            case NetMqttParseMalformed:
                *reason = "malformed packet";
                return false;
            case NetMqttParseTooLarge:
                *reason = "packet over the size cap";
                return false;
            case NetMqttParseOk:
                break;
        }
        // Runs before the callback because it sets is_duplicate, and because a packet refused here
        // must not be delivered.
        if (!answer(c, session, &packet, reason)) return false;
        fn(c, &packet, arg);
        // Must follow the callback: topic, payload and properties point into these bytes, and the
        // deletion moves the rest of the buffer over them.
        net_iobuf_del(&c->recv, 0, used);
    }
    return true;
}

bool net_mqtt_send_connect(NetConn* c, NetMqttSession* session, const NetMqttConnectOptions* options) {
    // Null and empty differ: null leaves the field out, while an empty string is sent with length
    // 0 and its flag set.
    const size_t user_len = options->user_name != nullptr ? strlen(options->user_name) : 0;
    const size_t pass_len = options->password != nullptr ? strlen(options->password) : 0;
    const size_t id_len = strlen(options->client_id);
    if (user_len > kTextMax || pass_len > kTextMax || id_len > kTextMax) return false;
    constexpr size_t kPropertiesSize = 5;  // maximum packet size
    // Must match the writes below byte for byte, or encode gives 0. With client id "id", user name
    // "user" and no password it is 10 + 1 + 5 + 4 + 6 = 26.
    const size_t body = 2 + 4 + 1 + 1 + 2 + varint_size(kPropertiesSize) + kPropertiesSize + 2 + id_len +
                        (options->user_name != nullptr ? 2 + user_len : 0) +
                        (options->password != nullptr ? 2 + pass_len : 0);
    uint8_t flags = options->clean_start ? kConnectFlagCleanStart : 0;
    if (options->user_name != nullptr) flags |= kConnectFlagUserName;
    if (options->password != nullptr) flags |= kConnectFlagPassword;
    return send_packet(c, session, NetMqttPacketConnect << 4, body, [&](Writer* w) {
        // The order is set by the protocol: name, level, flags, keep-alive, properties, then
        // client id, user name and password. The flags tell the broker which of the last two to
        // expect.
        w->text("MQTT");
        w->byte(kProtocolLevel);
        w->byte(flags);
        w->u16(options->keep_alive_s);
        w->varint(kPropertiesSize);
        w->byte(kPropertyMaximumPacketSize);
        w->u32(uint32_t(packet_max_of(session)));
        w->text(options->client_id);
        if (options->user_name != nullptr) w->text(options->user_name);
        if (options->password != nullptr) w->text(options->password);
    });
}

bool net_mqtt_send_subscribe(NetConn* c, NetMqttSession* session, const char* topic, uint8_t qos, uint16_t* packet_id) {
    const size_t topic_len = strlen(topic);
    if (qos > 2 || topic_len == 0 || topic_len > kTextMax) return false;
    const uint16_t id = next_packet_id(session);
    // Handed out before sending, so the caller gets an id, and the counter has moved on, even when
    // the send then fails.
    if (packet_id != nullptr) *packet_id = id;
    return send_packet(c, session, NetMqttPacketSubscribe << 4 | 0x02, 2 + 1 + 2 + topic_len + 1, [&](Writer* w) {
        w->u16(id);
        w->varint(0);
        w->text(topic, topic_len);
        // The options byte; QoS sits in its low two bits and the other options stay 0.
        w->byte(qos);
    });
}

// Needs no session or connection: the caller supplies the packet id, which is left out at QoS 0
// and must not be 0 above it, as a receiver rejects that.
size_t net_mqtt_encode_publish(uint8_t* out, size_t capacity, const char* topic, uint8_t qos, uint16_t packet_id,
                               const void* data, size_t size, const NetMqttProperty* props, size_t props_count) {
    const size_t topic_len = strlen(topic);
    if (qos > 2 || topic_len == 0 || topic_len > kTextMax) return 0;
    const size_t props_size = properties_size(props, props_count);
    const size_t body = 2 + topic_len + (qos > 0 ? 2 : 0) + varint_size(props_size) + props_size + size;
    // QoS 2 gives 0x34. DUP and RETAIN are left at 0.
    return encode(out, capacity, uint8_t(NetMqttPacketPublish << 4 | qos << 1), body, [&](Writer* w) {
        w->text(topic, topic_len);
        if (qos > 0) w->u16(packet_id);
        write_properties(w, props, props_count);
        w->bytes(data, size);
    });
}

bool net_mqtt_send_publish(NetConn* c, NetMqttSession* session, const char* topic, uint8_t qos, const void* data,
                           size_t size, const NetMqttProperty* props, size_t props_count) {
    // Worst-case room: 2 bytes for the topic's length, 2 for a packet id and 4 for the property
    // length, whether or not all are needed.
    const size_t capacity = kFixedHeaderMax + 2 + strlen(topic) + 2 + 4 + properties_size(props, props_count) + size;
    if (capacity > packet_max_of(session) + kFixedHeaderMax) return false;
    auto* out = static_cast<uint8_t*>(malloc(capacity));
    // QoS 0 carries no id, so it does not use one up.
    const uint16_t id = qos > 0 ? next_packet_id(session) : 0;
    const size_t len = net_mqtt_encode_publish(out, capacity, topic, qos, id, data, size, props, props_count);
    const bool sent = len > 0 && len <= packet_max_of(session) && net_send(c, out, len);
    free(out);
    return sent;
}

bool net_mqtt_send_ping(NetConn* c) {
    const uint8_t packet[2] = {NetMqttPacketPingreq << 4, 0};
    return net_send(c, packet, sizeof packet);
}

// With no body the reason is 0, a normal disconnection.
bool net_mqtt_send_disconnect(NetConn* c) {
    const uint8_t packet[2] = {NetMqttPacketDisconnect << 4, 0};
    return net_send(c, packet, sizeof packet);
}
