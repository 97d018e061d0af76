// Fuzz target: bytes from the broker, as a stream through the client's packet processing (with a
// small size cap from the first byte). Every packet handed on must lie inside what arrived, its
// texts and payload inside the packet, and what the client answers must be whole acknowledgements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_mqtt/net_mqtt.h"

namespace {

NetIoBuf sent{};

bool inside(NetStr s, const uint8_t* start, size_t size) {
    if (s.len == 0) return true;
    auto p = reinterpret_cast<const uint8_t*>(s.ptr);
    return p >= start && p + s.len <= start + size;
}

struct Check {
    const uint8_t* start;
    size_t size;
};

void on_packet(NetConn*, const NetMqttPacket* packet, void* arg) {
    auto* check = static_cast<Check*>(arg);
    if (!inside(packet->topic, check->start, check->size) || !inside(packet->payload, check->start, check->size)) abort();
    if (packet->props_count > kNetMqttMessagePropertiesMax || packet->qos > 2) abort();
    for (size_t i = 0; i < packet->props_count; i++) {
        if (!inside(packet->props[i].bytes, check->start, check->size)) abort();
    }
}

}  // namespace

// The engine's buffer calls, as the engine does them, without the engine.
bool net_send(NetConn*, const void* data, size_t size) {
    sent.buf = static_cast<uint8_t*>(realloc(sent.buf, sent.len + size));
    memcpy(sent.buf + sent.len, data, size);
    sent.len += size;
    return true;
}

void net_iobuf_del(NetIoBuf* io, size_t offset, size_t length) {
    memmove(io->buf + offset, io->buf + offset + length, io->len - offset - length);
    io->len -= length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    NetMqttSession session{};
    session.packet_max = 64 + size_t(data[0]) * 16;
    NetConn c{};
    c.recv.buf = static_cast<uint8_t*>(malloc(size));
    memcpy(c.recv.buf, data + 1, size - 1);
    c.recv.len = c.recv.size = size - 1;
    sent.len = 0;
    const char* reason = nullptr;
    Check check{c.recv.buf, c.recv.len};
    // The whole stream at once, as the engine would after several reads.
    const bool ok = net_mqtt_process(&c, &session, on_packet, &check, &reason);
    if (!ok && reason == nullptr) abort();
    if (session.awaiting_release_count > kNetMqttAwaitingReleaseMax) abort();
    // Answers are PUBACK, PUBREC, PUBREL, PUBCOMP (4 bytes) or PINGRESP (2 bytes).
    for (size_t at = 0; at < sent.len;) {
        const uint8_t type = sent.buf[at] >> 4;
        const size_t len = type == NetMqttPacketPingresp ? 2 : 4;
        if (type < NetMqttPacketPuback || (type > NetMqttPacketPubcomp && type != NetMqttPacketPingresp)) abort();
        if (at + len > sent.len || sent.buf[at + 1] != len - 2) abort();
        at += len;
    }
    free(c.recv.buf);
    return 0;
}
