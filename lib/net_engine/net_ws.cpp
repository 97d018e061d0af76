// WebSocket: the upgrade handshake and framing. Frames from a client must be masked and frames to
// a client are not; data frames of a fragmented message are joined before the handler sees them;
// a ping is answered with a pong and a close is echoed before the connection drains.
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

#include "dexi/core/log.h"
#include "net_engine_i.h"

namespace {

// Moves a connection from HTTP to WebSocket and then works on its receive buffer frame by frame.
// After net_ws_upgrade sets is_websocket, net_ws_process checks and unmasks each complete frame in
// place and passes it to deliver_control or deliver_data, which call the handler. A message in
// progress is kept in c->priv, where a nonzero ws_first_opcode means that fragments are still
// expected. Sending a close sets is_draining, and this ends the parsing loop.
constexpr char kWsGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The largest length that fits the 7-bit field, where 126 and 127 announce a longer length field.
constexpr size_t kControlPayloadMax = 125;

void send_close(NetConn* c, uint16_t code) {
    // The code goes out high byte first: 1002 becomes 03 EA.
    uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    net_ws_send(c, payload, sizeof(payload), NetWsOpcodeClose);
    c->is_draining = true;
}

void fail(NetConn* c, uint16_t code, const char* reason) {
    DEXI_LOG_W(kNetTag, "WebSocket %lu closed with %u: %s", c->id, code, reason);
    send_close(c, code);
}

void deliver_control(NetConn* c, uint8_t opcode, uint8_t* payload, size_t length) {
    NetWsMessage message{{reinterpret_cast<const char*>(payload), length}, opcode};
    // The handler runs before the answer, and the payload is read again for the pong or close, so
    // the handler must leave the receive buffer alone.
    net_conn_call(c, NetEventWsControl, &message);
    if (opcode == NetWsOpcodePing) {
        net_ws_send(c, payload, length, NetWsOpcodePong);
    } else if (opcode == NetWsOpcodeClose && !c->is_draining) {
        // Only the two-byte status code is echoed, not the reason text; a shorter payload gets an
        // empty close.
        net_ws_send(c, payload, length >= 2 ? 2 : 0, NetWsOpcodeClose);
        c->is_draining = true;
    }
}

// One data frame: a whole message goes out at once; fragments collect until the final one.
bool deliver_data(NetConn* c, bool fin, uint8_t opcode, uint8_t* payload, size_t length) {
    NetConnPrivate* p = c->priv;
    bool continuing = p->ws_first_opcode != 0;
    // Refuses both mistakes: a continuation with no message open, and a new text or binary frame
    // while one is.
    if ((opcode == NetWsOpcodeContinuation) != continuing) {
        fail(c, 1002, "fragment out of order");
        return false;
    }
    if (continuing || !fin) {
        // net_ws_process limits single frames; this limits their sum, so many small fragments
        // cannot grow past the cap.
        if (p->ws_fragments.len + length > c->mgr->limits.ws_message_max) {
            fail(c, 1009, "message too large");
            return false;
        }
        // Continuation frames carry opcode 0, so the type of the message is kept from its first
        // frame.
        if (!continuing) p->ws_first_opcode = opcode;
        net_iobuf_append(&p->ws_fragments, payload, length);
        if (!fin) return true;
        NetWsMessage message{{reinterpret_cast<const char*>(p->ws_fragments.buf), p->ws_fragments.len},
                             p->ws_first_opcode};
        net_conn_call(c, NetEventWsMessage, &message);
        // Cleared only after the call, because the message points into this buffer.
        p->ws_fragments.len = 0;
        p->ws_first_opcode = 0;
        return true;
    }
    NetWsMessage message{{reinterpret_cast<const char*>(payload), length}, opcode};
    net_conn_call(c, NetEventWsMessage, &message);
    return true;
}

}  // namespace

bool net_ws_upgrade(NetConn* c, const NetHttpMessage* hm, const char* extra_headers) {
    const NetStr* key = net_http_get_header(hm, "Sec-WebSocket-Key");
    // The bound of 64 is what joined has room for. A usual key of 24 characters gives 60 bytes to
    // hash.
    if (key == nullptr || key->len == 0 || key->len > 64) {
        net_http_reply(c, 400, nullptr, "Bad Request\n");
        c->is_draining = true;
        return false;
    }
    char joined[64 + sizeof(kWsGuid)];
    memcpy(joined, key->ptr, key->len);
    // The terminator of kWsGuid stays out, as it would change the digest.
    memcpy(joined + key->len, kWsGuid, sizeof(kWsGuid) - 1);
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(joined), key->len + sizeof(kWsGuid) - 1, digest);
    // A 20-byte digest encodes to 28 characters and a terminator.
    char accept[32];
    net_base64_encode(digest, sizeof(digest), accept, sizeof(accept));
    net_printf(c,
               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: %s\r\n%s\r\n",
               accept, extra_headers != nullptr ? extra_headers : "");
    net_http_detach(c);
    c->is_websocket = true;
    // The 101 reply is already queued, so frames the handler sends while opening follow it.
    net_conn_call(c, NetEventWsOpen, const_cast<NetHttpMessage*>(hm));
    return true;
}

// Sends one complete message per call, as the final-frame bit is set every time.
bool net_ws_send(NetConn* c, const void* data, size_t size, uint8_t opcode) {
    uint8_t header[14];
    size_t n = 0;
    header[n++] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    uint8_t mask_bit = c->is_client ? 0x80 : 0;
    // The shortest length form is used: 5 fits the second byte, 300 becomes 126, 01, 2C, and 65536
    // needs 127 with eight bytes.
    if (size < 126) {
        header[n++] = static_cast<uint8_t>(mask_bit | size);
    } else if (size <= 0xFFFF) {
        header[n++] = mask_bit | 126;
        header[n++] = static_cast<uint8_t>(size >> 8);
        header[n++] = static_cast<uint8_t>(size);
    } else {
        header[n++] = mask_bit | 127;
        for (int shift = 56; shift >= 0; shift -= 8) header[n++] = static_cast<uint8_t>(uint64_t(size) >> shift);
    }
    if (!c->is_client) {
        net_send(c, header, n);
        return net_send(c, data, size);
    }
    uint8_t mask[4];
    for (uint8_t& byte : mask) byte = static_cast<uint8_t>(rand());
    memcpy(header + n, mask, 4);
    net_send(c, header, n + 4);
    // Masking happens in the send buffer, leaving the caller's data untouched. The start is taken
    // after the header is queued, so the first payload byte meets mask[0].
    size_t start = c->send.len;
    net_send(c, data, size);
    for (size_t i = 0; i < size; i++) c->send.buf[start + i] ^= mask[i % 4];
    return true;
}

void net_ws_process(NetConn* c) {
    while (c->is_websocket && !c->is_draining && !c->is_closing && c->recv.len >= 2) {
        uint8_t* b = c->recv.buf;
        bool fin = (b[0] & 0x80) != 0;
        uint8_t opcode = b[0] & 0x0F;
        bool masked = (b[1] & 0x80) != 0;
        uint64_t length = b[1] & 0x7F;
        size_t header = 2;
        if ((b[0] & 0x70) != 0) return fail(c, 1002, "reserved bits set");
        // A server must receive masked frames and a client unmasked ones, so equal values are the
        // wrong case for either side.
        if (masked == c->is_client) return fail(c, 1002, c->is_client ? "masked frame" : "unmasked frame");
        if (length == 126) {
            if (c->recv.len < 4) return;
            length = (uint64_t(b[2]) << 8) | b[3];
            header = 4;
        } else if (length == 127) {
            if (c->recv.len < 10) return;
            length = 0;
            for (int i = 0; i < 8; i++) length = (length << 8) | b[2 + i];
            header = 10;
        }
        bool control = (opcode & 0x08) != 0;
        if (control && (!fin || length > kControlPayloadMax)) return fail(c, 1002, "bad control frame");
        if (!control && opcode > NetWsOpcodeBinary) return fail(c, 1002, "unknown opcode");
        // Tested before waiting for the payload, so the header alone is enough to refuse a frame,
        // and the sum of header and length below stays small.
        if (length > c->mgr->limits.ws_message_max) return fail(c, 1009, "message too large");
        size_t mask_at = header;
        if (masked) header += 4;
        // Nothing has been changed yet, so the next call can parse the header again from its
        // start. Unmasking earlier would apply the XOR twice and undo it.
        if (c->recv.len < header + length) return;  // wait for the rest of the frame
        uint8_t* payload = b + header;
        if (masked) {
            for (size_t i = 0; i < length; i++) payload[i] ^= b[mask_at + (i % 4)];
        }
        if (control) {
            deliver_control(c, opcode, payload, static_cast<size_t>(length));
        } else if (!deliver_data(c, fin, opcode, payload, static_cast<size_t>(length))) {
            return;
        }
        // Removed last, since the payload handed to the handler lies inside this buffer.
        net_iobuf_del(&c->recv, 0, header + static_cast<size_t>(length));
    }
}
