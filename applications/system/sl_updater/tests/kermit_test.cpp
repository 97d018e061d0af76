// The Kermit sender against the boot loader model's receiver on a line without delays: quoting,
// packet sizes, the whole transfer, and every reply the sender must refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_test.h"
#include "models/coprocessor/kermit_receiver.h"
#include "sl_updater/kermit.h"

namespace {

// ---- Quoting -------------------------------------------------------------------------------------

TEST(KermitQuoting, ControlBytesDeleteAndTheQuoteAreQuoted) {
    // A quoted byte travels as '#' followed by the byte with bit 6 flipped: 0x05 becomes '#' 0x45
    // and 0x7F becomes '#' 0x3F. The quote character itself follows its '#' unchanged. Bit 7 stays
    // as it is, so 0x85 is quoted like 0x05 and gives 0xC5, while 0xA0 and 0xFF go out bare.
    const struct {
        uint8_t byte;
        std::vector<uint8_t> sent;
    } cases[] = {
        {0x05, {'#', 0x45}}, {0x23, {'#', '#'}}, {0x7F, {'#', 0x3F}}, {0xFF, {0xFF}},
        {0x00, {'#', 0x40}}, {0x1F, {'#', 0x5F}}, {0x0D, {'#', 0x4D}}, {0x85, {'#', 0xC5}},
        {0x9F, {'#', 0xDF}}, {0xA0, {0xA0}},      {0x20, {0x20}},      {0x41, {0x41}},
    };
    for (const auto& c : cases) {
        uint8_t out[2] = {};
        const size_t size = kermit_encode_byte(c.byte, out);
        // Comparing only the first `size` bytes checks the returned length too: a bare byte must
        // report 1, a quoted one 2.
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), c.sent) << "byte 0x" << std::hex << int(c.byte);
    }
}

TEST(KermitQuoting, EveryByteComesBackAsItselfAtTheReceiver) {
    std::vector<uint8_t> field;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
        uint8_t out[2];
        const size_t size = kermit_encode_byte(static_cast<uint8_t>(byte), out);
        for (size_t i = 0; i < size; ++i) {
            // Nothing that frames a packet may travel unquoted.
            EXPECT_NE(out[i], kKermitMark);
            EXPECT_NE(out[i], kKermitEnd);
        }
        field.insert(field.end(), out, out + size);
    }
    // The field is decoded in one piece, so a decoder that loses its place after one quoted pair
    // also spoils the bytes behind it.
    const auto decoded = kermit_decode(field);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 256u);
    for (int byte = 0; byte < 256; ++byte) EXPECT_EQ((*decoded)[byte], byte);
}

// ---- A transfer over a loopback to the model's receiver ------------------------------------------

// The sender's line ends at the boot loader model's packet parser and file receiver; their answers
// are fed back at once.
struct Loopback {
    std::vector<uint8_t> file;
    // Offset of the next byte that `read` hands out; it only grows, so one Loopback serves one
    // transfer.
    size_t file_read = 0;
    KermitPacketParser parser;
    KermitFileReceiver receiver;
    std::vector<uint8_t> answers;  // waiting to be fed to the sender
    std::vector<char> types;       // packet types the receiver took
    size_t longest = 0;            // data and check of the longest packet
    std::string parse_error;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* self = static_cast<Loopback*>(context);
        // The count is cut to what is left of the file: the last block may be short, and after it,
        // or at once for an empty file, the result is 0.
        const size_t count = std::min(length, self->file.size() - self->file_read);
        std::copy_n(self->file.begin() + static_cast<long>(self->file_read), count, buffer);
        self->file_read += count;
        return static_cast<int32_t>(count);
    }
    // Called by the sender from inside kermit_start and kermit_feed_serial_data. Answers are
    // therefore only queued here and fed by `run`; feeding them from here would re-enter the
    // sender while it is still sending.
    static size_t send(void* context, const uint8_t* data, size_t length) {
        auto* self = static_cast<Loopback*>(context);
        for (size_t i = 0; i < length; ++i) {
            // The parser keeps its state between calls, so a packet may be spread over several
            // sends. Steps other than Error and Packet need no action.
            const auto step = self->parser.feed(data[i]);
            if (step == KermitPacketParser::Step::Error) {
                self->parse_error = self->parser.error();
                const auto answer = self->receiver.refuse(self->parse_error);
                self->answers.insert(self->answers.end(), answer.begin(), answer.end());
            } else if (step == KermitPacketParser::Step::Packet) {
                const KermitPacket& packet = self->parser.packet();
                self->types.push_back(static_cast<char>(packet.type));
                // The 1 stands for the check byte, which the long length counts along with the
                // data: 9023 data bytes give 9024.
                self->longest = std::max(self->longest, packet.data.size() + 1);
                const auto answer = self->receiver.take(packet);
                self->answers.insert(self->answers.end(), answer.begin(), answer.end());
            }
        }
        return length;
    }

    // Runs the transfer to its end; false when the sender refused an answer.
    bool run() {
        const kermit_io_t io{read, send};
        kermit_t* kermit = kermit_alloc(&io, this);
        kermit_start(kermit, 2);
        bool ok = true;
        // The test for an empty queue ends the loop when the receiver has nothing to say; without
        // it a silent receiver would keep the test running forever.
        while (ok && kermit_is_active(kermit) && !answers.empty()) {
            // The queue is moved out first because feeding makes the sender call `send`, which
            // appends to `answers` and could reallocate the buffer being read.
            const std::vector<uint8_t> pending = std::move(answers);
            // A moved-from vector is valid but its content is unspecified, so it is emptied
            // explicitly before new answers are added.
            answers.clear();
            ok = kermit_feed_serial_data(kermit, pending.data(), pending.size());
        }
        // The loop also ends when answers run out halfway, with `ok` still true; only the DONE
        // state shows a complete transfer.
        ok = ok && kermit_get_file_transfer_state(kermit) == KERMIT_FILE_TRANSFER_STATE_DONE;
        kermit_free(kermit);
        return ok;
    }
};

// A linear congruential generator with a fixed seed: the bytes look mixed but are the same on each
// run. Bits 16 to 23 are taken because the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    uint32_t x = 12345;
    for (auto& byte : data) {
        x = x * 1103515245 + 12345;
        byte = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

TEST(KermitSender, FileArrivesWholeAndNoPacketPassesTheLongLength) {
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        // 0 means the count is not compared. 20000 zero bytes at 4511 a packet need 5 packets;
        // 9023 quotes fill two and leave one byte for a third; 18046 unquoted bytes fill exactly
        // two of 9023.
        size_t data_packets;
    } cases[] = {
        // Every byte needs quoting: 4511 bytes fill a packet (9022 encoded and the check).
        {"all quoted", std::vector<uint8_t>(20000, 0x00), 5},
        {"all quotes", std::vector<uint8_t>(9023, '#'), 3},
        {"none quoted", std::vector<uint8_t>(9023 * 2, 'A'), 2},
        {"mixed", pattern(50000), 0},
        {"one byte", {0x7F}, 1},
        {"empty", {}, 0},
    };
    firmware_test_run([&] {
        for (const auto& c : cases) {
            Loopback line;
            line.file = c.file;
            // A failed ASSERT returns from the lambda only, which skips the remaining cases.
            ASSERT_TRUE(line.run()) << c.name << ": " << line.parse_error << line.receiver.error();
            EXPECT_EQ(line.receiver.file(), c.file) << c.name;
            EXPECT_EQ(line.receiver.file_name(), "FIRMWA.RPS");
            EXPECT_LE(line.longest, kKermitDefaultMaxExtPacketLength) << c.name;
            EXPECT_EQ(line.types.front(), 'S');
            // Z closes the file and B the session, so they must come last and in this order.
            EXPECT_EQ(std::string(line.types.end() - 2, line.types.end()), "ZB") << c.name;
            const auto data_packets = std::count(line.types.begin(), line.types.end(), 'D');
            if (c.data_packets != 0) EXPECT_EQ(static_cast<size_t>(data_packets), c.data_packets) << c.name;
            // The empty file has its own check because its 0 in the table switches the comparison
            // above off.
            if (c.file.empty()) EXPECT_EQ(data_packets, 0) << c.name;
        }
    });
}

TEST(KermitSender, FillsDataPacketsToTheLongLengthTheReceiverAnnounced) {
    firmware_test_run([&] {
        Loopback line;
        // 30000 bytes make three full packets of 9023 and a rest of 2931, so the longest one must
        // be full.
        line.file = std::vector<uint8_t>(30000, 'A');
        ASSERT_TRUE(line.run());
        // Unquoted bytes fill a packet to the byte: 9023 data bytes and the check.
        EXPECT_EQ(line.longest, kKermitDefaultMaxExtPacketLength);
        EXPECT_EQ(line.receiver.sender_long_length(), kKermitDefaultMaxExtPacketLength);
    });
}

// ---- Replies the sender refuses ------------------------------------------------------------------

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The text is exactly 13 characters, the size the sender accepts. Other sizes cut it (10) or pad
// it with spaces (22), so the parameters at the front stay plausible and the size is what gets
// refused.
std::vector<uint8_t> init_answer(size_t size) {
    std::vector<uint8_t> data = bytes("~* @-#N1 \" ~~");
    data.resize(size, ' ');
    return data;
}

TEST(KermitSender, RefusedRepliesEndTheTransferWithTheirReason) {
    // Length and sequence travel as value plus 32. The reply with length 95 stops after its type,
    // so the sender must refuse it on the length alone, without waiting for the rest.
    const struct {
        const char* name;
        std::vector<uint8_t> reply;  // the answer to the init packet
        const char* logged;
    } cases[] = {
        {"wrong sequence", kermit_packet(1, 'Y', init_answer(13)), "Broken sequencing"},
        {"NAK", kermit_packet(0, 'N', {}), "NAK received"},
        {"error packet", kermit_packet(0, 'E', bytes("no")), "Unsupported packet type: 'E' (45h)"},
        {"short init answer", kermit_packet(0, 'Y', init_answer(10)), "Invalid ACK packet size: 10"},
        {"long init answer", kermit_packet(0, 'Y', init_answer(22)), "Invalid ACK packet size: 22"},
        {"length under 3", {0x01, 32 + 2, 32, 'Y', 0x3F, 0x0D}, "Invalid packet length: 2 < 3"},
        {"length over the maximum", {0x01, 32 + 95, 32, 'Y'}, "Invalid packet length: 95 > 94"},
        {"no end", [] { auto p = kermit_packet(0, 'Y', init_answer(13)); p.back() = 'x'; return p; }(),
         "Invalid end of packet"},
        {"damaged check", [] { auto p = kermit_packet(0, 'Y', init_answer(13)); p[p.size() - 2] ^= 1; return p; }(),
         "Invalid checksum"},
    };
    firmware_test_run([&] {
        for (const auto& c : cases) {
            // Without this, a message logged by an earlier case could satisfy the search below.
            firmware_test_log_clear();
            const kermit_io_t io{[](void*, uint8_t*, size_t) -> int32_t { return 0; },
                                 [](void*, const uint8_t*, size_t length) { return length; }};
            kermit_t* kermit = kermit_alloc(&io, nullptr);
            kermit_start(kermit, 2);
            EXPECT_FALSE(kermit_feed_serial_data(kermit, c.reply.data(), c.reply.size())) << c.name;
            EXPECT_FALSE(kermit_is_active(kermit)) << c.name;
            EXPECT_NE(firmware_test_log().find(c.logged), std::string::npos) << c.name << "\n" << firmware_test_log();
            kermit_free(kermit);
        }
    });
}

TEST(KermitSender, TextBeforeAPacketIsNotAPacket) {
    firmware_test_run([&] {
        std::vector<uint8_t> sent;
        const kermit_io_t io{[](void*, uint8_t*, size_t) -> int32_t { return 0; },
                             [](void* context, const uint8_t* data, size_t length) {
                                 auto* out = static_cast<std::vector<uint8_t>*>(context);
                                 out->insert(out->end(), data, data + length);
                                 return length;
                             }};
        kermit_t* kermit = kermit_alloc(&io, &sent);
        kermit_start(kermit, 2);
        // The text holds carriage returns, the byte that also ends a packet, but no mark; outside
        // a packet they must mean nothing.
        std::vector<uint8_t> reply = bytes("\r\nSend NWP firmware(*.rps) \r\n");
        const auto ack = kermit_packet(0, 'Y', init_answer(13));
        reply.insert(reply.end(), ack.begin(), ack.end());
        // Drops the init packet that kermit_start sent, so that index 0 is the start of whatever
        // the acknowledgement triggers.
        sent.clear();
        EXPECT_TRUE(kermit_feed_serial_data(kermit, reply.data(), reply.size()));
        EXPECT_EQ(kermit_get_file_transfer_state(kermit), KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME);
        // Taken from the first character of the answer: '~' is 126, less 32 gives 94.
        EXPECT_EQ(kermit_get_max_packet_length(kermit), 94u);
        // Taken from the last two characters, both 94, as high and low digit in base 95: 94 * 95 +
        // 94 = 9024.
        EXPECT_EQ(kermit_get_max_ext_packet_length(kermit), 9024u);
        // The file packet, sequence 1.
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[2], 32 + 1);
        EXPECT_EQ(sent[3], 'F');
        kermit_free(kermit);
    });
}

}  // namespace
