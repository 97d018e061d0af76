// The boot loader's Kermit receiver: packet parsing with both checks, decoding of the quoted data
// field, and the acknowledgements of one file transfer.
#include "models/coprocessor/kermit_receiver.h"

namespace {

constexpr uint8_t kQuote = '#';
// A long length travels as two base-95 digits, each sent as one printable character from 32 to
// 126.
constexpr uint32_t kLongBase = 95;
// The largest count one printable length character can carry: 94 + 32 = 126, the "~".
constexpr size_t kNormalLengthMax = 94;

uint8_t tochar(uint32_t value) { return static_cast<uint8_t>(value + 32); }
// A control byte has no value here. It becomes 0x100, above every limit the parser compares with,
// so it fails the range checks instead of wrapping to a small number.
uint32_t unchar(uint8_t character) { return character >= 32 ? character - 32u : 0x100u; }

}  // namespace

// Folds the top two bits of the 8-bit sum into the low six, so they still count in a one-character
// check. A sum of 0xC5 gives 197 + 3 = 200, the low six bits are 8, and the check is "(" (40).
uint8_t kermit_check_of_sum(uint32_t sum) {
    const uint32_t s = sum & 0xFF;
    return tochar((s + (s >> 6)) & 0x3F);
}

// ---- Packets -------------------------------------------------------------------------------------

void KermitPacketParser::reset() {
    // The sum and the lengths need no clearing: the next mark zeroes the sum, and the header bytes
    // set the lengths before they are read.
    field_ = Field::Mark;
    packet_ = KermitPacket{};
    error_.clear();
}

KermitPacketParser::Step KermitPacketParser::fail(const std::string& error) {
    error_ = error;
    // Looking for a mark again lets the parser pick up the next packet by itself, without a
    // reset().
    field_ = Field::Mark;
    return Step::Error;
}

size_t KermitPacketParser::wanted() const {
    // Never 0: the Data field is entered only with data to come and left on its last byte. The
    // check and the end character are not counted, so with 4 of 10 data bytes in, this gives 6.
    if (field_ == Field::Data) return data_size_ - packet_.data.size();
    return 1;
}

KermitPacketParser::Step KermitPacketParser::feed(uint8_t byte) {
    switch (field_) {
    case Field::Mark:
        if (byte == kKermitReceiverMark) {
            // The finished packet stays readable through packet() until this next mark clears it.
            packet_ = KermitPacket{};
            sum_ = 0;
            field_ = Field::Len;
        }
        return Step::More;  // anything before a mark is line noise
    case Field::Len:
        // The sum starts with the length character; the mark is not part of it.
        sum_ += byte;
        len_ = byte;
        // A length of 0 (a space) announces a long packet, whose real length follows the type.
        // Lengths 1 and 2 are refused, because a normal length counts the sequence, type and check
        // characters.
        long_ = unchar(byte) == 0;
        if (!long_ && (unchar(byte) < 3 || unchar(byte) > kNormalLengthMax)) return fail("bad packet length");
        field_ = Field::Seq;
        return Step::More;
    case Field::Seq:
        sum_ += byte;
        if (unchar(byte) >= 64) return fail("bad sequence character");
        packet_.seq = static_cast<uint8_t>(unchar(byte));
        field_ = Field::Type;
        return Step::More;
    case Field::Type:
        sum_ += byte;
        packet_.type = byte;
        if (long_) {
            field_ = Field::LenX1;
        } else {
            // A length character "-" (45) means 13, which leaves 10 data bytes after sequence,
            // type and check.
            data_size_ = unchar(len_) - 3;
            // An empty packet must skip the Data field, which takes a byte before it compares
            // sizes and would never meet a size of 0.
            field_ = data_size_ > 0 ? Field::Data : Field::Check;
        }
        return Step::More;
    case Field::LenX1:
        sum_ += byte;
        lenx1_ = byte;
        field_ = Field::LenX2;
        return Step::More;
    case Field::LenX2: {
        sum_ += byte;
        const uint32_t high = unchar(lenx1_), low = unchar(byte);
        if (high >= kLongBase || low >= kLongBase) return fail("bad long length");
        // The two largest digits give 94 * 95 + 94 = 9024, the default limit.
        const size_t length = high * kLongBase + low;  // data and check
        if (length < 1) return fail("bad long length");
        // Refused before any data is stored, so the limit also bounds the packet's buffer.
        if (length > long_length_max_) return fail("packet too long: " + std::to_string(length));
        data_size_ = length - 1;
        field_ = Field::HeaderCheck;
        return Step::More;
    }
    case Field::HeaderCheck:
        if (byte != kermit_check_of_sum(sum_)) return fail("bad header check");
        // The final check covers the header check too, so it joins the sum once it has been
        // compared.
        sum_ += byte;
        field_ = data_size_ > 0 ? Field::Data : Field::Check;
        return Step::More;
    case Field::Data:
        sum_ += byte;
        packet_.data.push_back(byte);
        if (packet_.data.size() == data_size_) field_ = Field::Check;
        return Step::More;
    case Field::Check:
        if (byte != kermit_check_of_sum(sum_)) return fail("bad check");
        field_ = Field::End;
        return Step::More;
    case Field::End:
        field_ = Field::Mark;
        if (byte != kKermitReceiverEnd) return fail("no end of packet");
        return Step::Packet;
    }
    return fail("lost");
}

std::optional<std::vector<uint8_t>> kermit_decode(const std::vector<uint8_t>& field) {
    std::vector<uint8_t> bytes;
    bytes.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != kQuote) {
            bytes.push_back(field[i]);
            continue;
        }
        // A quote needs a character after it, so a field that ends on "#" has no meaning as a
        // whole.
        if (++i == field.size()) return std::nullopt;
        const uint8_t quoted = field[i];
        // The top bit is ignored for the range test but kept in the result: "#M" gives 0x0D, a
        // quoted 0xCD gives 0x8D, and "##" gives a plain "#".
        const uint8_t low = quoted & 0x7F;
        // A quoted control character (0x3F to 0x5F once quoted) stands for its control byte.
        bytes.push_back((low >= 0x3F && low <= 0x5F) ? static_cast<uint8_t>(quoted ^ 0x40) : quoted);
    }
    return bytes;
}

std::vector<uint8_t> kermit_packet(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> packet{kKermitReceiverMark, tochar(static_cast<uint32_t>(data.size()) + 3), tochar(seq), type};
    packet.insert(packet.end(), data.begin(), data.end());
    uint32_t sum = 0;
    // Starts after the mark, as the parser's sum does. An empty "Y" for sequence 0 sums 35 + 32 +
    // 89 = 156, so its check is ">".
    for (size_t i = 1; i < packet.size(); ++i) sum += packet[i];
    packet.push_back(kermit_check_of_sum(sum));
    packet.push_back(kKermitReceiverEnd);
    return packet;
}

// ---- One file transfer ---------------------------------------------------------------------------

std::vector<uint8_t> KermitFileReceiver::ack(const std::vector<uint8_t>& data) {
    uint8_t seq = expected_seq_;
    // Only the number sent is wrong. With 5 expected, the answer says 6, while the receiver itself
    // moves on to 6 as usual.
    if (break_sequence_) {
        break_sequence_ = false;
        seq = static_cast<uint8_t>((seq + 1) % 64);
    }
    expected_seq_ = static_cast<uint8_t>((expected_seq_ + 1) % 64);
    return kermit_packet(seq, 'Y', data);
}

// The expected number stays where it is, and take() refuses whatever follows, so one failure ends
// the transfer. Even a finished transfer turns to Failed if another packet comes.
std::vector<uint8_t> KermitFileReceiver::fail(const std::string& why) {
    error_ = why;
    state_ = State::Failed;
    return kermit_packet(expected_seq_, 'N', {});
}

std::vector<uint8_t> KermitFileReceiver::refuse(const std::string& why) { return fail(why); }

std::vector<uint8_t> KermitFileReceiver::take(const KermitPacket& packet) {
    if (state_ == State::Done || state_ == State::Failed) return fail("packet after the transfer");
    // A repeated packet fails here as well: there is no second acknowledgement for one already
    // taken.
    if (packet.seq != expected_seq_) return fail("packet out of sequence");
    switch (packet.type) {
    case 'S': {
        if (state_ != State::WaitInit) return fail("init packet in a transfer");
        // A shorter init packet is accepted too and leaves the sender's long length at 0.
        if (packet.data.size() >= kKermitReceiverInitSize) {
            sender_long_length_ = unchar(packet.data[11]) * kLongBase + unchar(packet.data[12]);
        }
        state_ = State::WaitFile;
        const uint32_t length = kKermitReceiverLongLength;
        // The last two parameters are the long length in base 95: 9024 gives 94 and 94, sent as
        // "~~".
        return ack({tochar(kNormalLengthMax), tochar(10), tochar(0), 0x40, tochar(0x0D), kQuote, 'N', '1', ' ', tochar(2),
                    tochar(0), tochar(length / kLongBase), tochar(length % kLongBase)});
    }
    case 'F': {
        if (state_ != State::WaitFile) return fail("file name out of place");
        const auto name = kermit_decode(packet.data);
        if (!name) return fail("broken quote in the file name");
        file_name_.assign(name->begin(), name->end());
        state_ = State::WaitData;
        return ack();
    }
    case 'D': {
        if (state_ != State::WaitData) return fail("data out of place");
        const auto bytes = kermit_decode(packet.data);
        if (!bytes) return fail("broken quote in the data");
        // Bytes are added only after the whole field has decoded, so a broken packet leaves the
        // file as it was.
        file_.insert(file_.end(), bytes->begin(), bytes->end());
        return ack();
    }
    case 'Z':
        // Data packets are optional, so an empty file passes. After this only a break is accepted,
        // which limits a transfer to one file.
        if (state_ != State::WaitData) return fail("end of file out of place");
        state_ = State::WaitBreak;
        return ack();
    case 'B':
        if (state_ != State::WaitBreak) return fail("break out of place");
        state_ = State::Done;
        return ack();
    default:
        return fail(std::string("unknown packet type ") + static_cast<char>(packet.type));
    }
}
