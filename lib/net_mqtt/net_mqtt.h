// MQTT 5 over a network engine connection: the packets a client sends (CONNECT, SUBSCRIBE,
// PUBLISH at QoS 0, 1 and 2, the acknowledgements, PINGREQ, DISCONNECT) and the parser of what a
// broker sends. The parser takes whole packets out of a connection's receive buffer, answers the
// protocol's own acknowledgements itself (PUBACK, PUBREC, PUBREL, PUBCOMP and PINGRESP to a
// PINGREQ) and hands every packet to the caller. Of the properties it keeps message expiry
// (0x02), response topic (0x08) and correlation data (0x09); the others are read and skipped.
// A packet larger than the session's cap, or one that breaks the format, ends the stream.
//
// Everything runs in the thread that polls the connection's manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_engine/net_engine.h"

enum NetMqttPacketType : uint8_t {
    NetMqttPacketConnect = 1,
    NetMqttPacketConnack = 2,
    NetMqttPacketPublish = 3,
    NetMqttPacketPuback = 4,
    NetMqttPacketPubrec = 5,
    NetMqttPacketPubrel = 6,
    NetMqttPacketPubcomp = 7,
    NetMqttPacketSubscribe = 8,
    NetMqttPacketSuback = 9,
    NetMqttPacketUnsubscribe = 10,
    NetMqttPacketUnsuback = 11,
    NetMqttPacketPingreq = 12,
    NetMqttPacketPingresp = 13,
    NetMqttPacketDisconnect = 14,
    NetMqttPacketAuth = 15,
};

enum NetMqttPropertyId : uint8_t {
    NetMqttPropertyMessageExpiry = 0x02,
    NetMqttPropertyResponseTopic = 0x08,
    NetMqttPropertyCorrelationData = 0x09,
};

// A property the client reads or writes: an integer (message expiry) or bytes.
struct NetMqttProperty {
    uint8_t id;  // NetMqttPropertyId
    uint32_t integer;
    NetStr bytes;
};

constexpr size_t kNetMqttMessagePropertiesMax = 3;  // one of each kept kind
// The default cap on a whole packet, either way; also sent to the broker as the client's maximum
// packet size, so a broker that respects it never sends more.
constexpr size_t kNetMqttPacketMaxDefault = 32 * 1024;
constexpr size_t kNetMqttAwaitingReleaseMax = 16;  // incoming QoS 2 messages between PUBREC and PUBREL

// One packet from the broker; texts point into the receive buffer and last for the callback only.
struct NetMqttPacket {
    uint8_t type;  // NetMqttPacketType
    uint8_t flags;
    uint16_t packet_id;   // PUBLISH with QoS > 0, the acknowledgements, SUBACK
    uint8_t reason_code;  // CONNACK's, an acknowledgement's (0 when left out), SUBACK's last
    bool session_present; // CONNACK
    // PUBLISH:
    uint8_t qos;
    bool retain;
    bool dup;
    bool is_duplicate;  // a QoS 2 message already delivered and not yet released: not to deliver again
    NetStr topic;
    NetStr payload;
    NetMqttProperty props[kNetMqttMessagePropertiesMax];
    size_t props_count;
};

// The client's side of one connection.
struct NetMqttSession {
    size_t packet_max;  // 0: kNetMqttPacketMaxDefault
    uint16_t last_packet_id;
    uint16_t awaiting_release[kNetMqttAwaitingReleaseMax];
    size_t awaiting_release_count;
};

struct NetMqttConnectOptions {
    const char* client_id;
    const char* user_name;  // null: none
    const char* password;   // null: none (no empty password is sent)
    uint16_t keep_alive_s;  // 0: none
    bool clean_start;
};

enum NetMqttParse : int8_t {
    NetMqttParseNeedMore = 0,
    NetMqttParseOk = 1,
    NetMqttParseMalformed = -1,
    NetMqttParseTooLarge = -2,
};

typedef void (*NetMqttPacketFn)(NetConn* c, const NetMqttPacket* packet, void* arg);

#ifdef __cplusplus
extern "C" {
#endif

// Parses one packet from the start of `data`. Ok sets `used` to its length; NeedMore when it is not
// all there yet; Malformed or TooLarge (over `packet_max` bytes in all) when the stream cannot go on.
NetMqttParse net_mqtt_parse(const uint8_t* data, size_t size, size_t packet_max, NetMqttPacket* packet,
                            size_t* used);

// Takes every whole packet out of c->recv: answers acknowledgements and PINGREQ, then calls `fn`.
// False (with a reason for the log) when the stream must end; the caller closes the connection.
bool net_mqtt_process(NetConn* c, NetMqttSession* session, NetMqttPacketFn fn, void* arg, const char** reason);

// Packets to the broker, appended to the connection's send buffer. False when the packet would
// pass the session's cap or a text does not fit the format.
bool net_mqtt_send_connect(NetConn* c, NetMqttSession* session, const NetMqttConnectOptions* options);
// Gives the packet id used.
bool net_mqtt_send_subscribe(NetConn* c, NetMqttSession* session, const char* topic, uint8_t qos, uint16_t* packet_id);
bool net_mqtt_send_publish(NetConn* c, NetMqttSession* session, const char* topic, uint8_t qos, const void* data,
                           size_t size, const NetMqttProperty* props, size_t props_count);
bool net_mqtt_send_ping(NetConn* c);
bool net_mqtt_send_disconnect(NetConn* c);

// The same packets built into a buffer (for tests and the fuzz target): the bytes written, or 0
// when they do not fit `capacity`.
size_t net_mqtt_encode_publish(uint8_t* out, size_t capacity, const char* topic, uint8_t qos, uint16_t packet_id,
                               const void* data, size_t size, const NetMqttProperty* props, size_t props_count);

#ifdef __cplusplus
}
#endif
