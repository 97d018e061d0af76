// The Kermit receiver of the co-processor's boot loader, written from the protocol as it travels
// on the line: packets (normal and long, type-1 block check, "#" control quoting), the sequence,
// and one file transfer (init, file name, data, end of file, break) with its acknowledgements.
//
// Knows nothing of the machine or the line, so it can be fed any bytes on its own (fuzz target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr uint8_t kKermitReceiverMark = 0x01;
constexpr uint8_t kKermitReceiverEnd = 0x0D;
constexpr size_t kKermitReceiverInitSize = 13;
// The long length it announces and accepts: data and check of one packet.
constexpr size_t kKermitReceiverLongLength = 9024;

// One packet as it came, its data field still quoted.
struct KermitPacket {
    uint8_t seq = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data;
};

// Cuts the byte stream into packets.
class KermitPacketParser {
public:
    enum class Step { More, Packet, Error };

    explicit KermitPacketParser(size_t long_length_max = kKermitReceiverLongLength)
        : long_length_max_(long_length_max) {}

    Step feed(uint8_t byte);
    // How many bytes can be read next without passing the end of the current packet (1 while
    // looking for a packet's start): a receiver takes them in one go.
    size_t wanted() const;
    const KermitPacket& packet() const { return packet_; }
    const std::string& error() const { return error_; }
    void reset();

private:
    enum class Field { Mark, Len, Seq, Type, LenX1, LenX2, HeaderCheck, Data, Check, End };
    Step fail(const std::string& error);

    size_t long_length_max_;
    Field field_ = Field::Mark;
    bool long_ = false;
    uint8_t len_ = 0;
    uint8_t lenx1_ = 0;
    size_t data_size_ = 0;
    uint32_t sum_ = 0;
    KermitPacket packet_;
    std::string error_;
};

// The bytes a quoted data field stands for; none when it ends inside a quote.
std::optional<std::vector<uint8_t>> kermit_decode(const std::vector<uint8_t>& field);
// A normal packet (data of at most 91 bytes), as a receiver sends its answers.
std::vector<uint8_t> kermit_packet(uint8_t seq, uint8_t type, const std::vector<uint8_t>& data);
// The type-1 block check of an 8-bit sum.
uint8_t kermit_check_of_sum(uint32_t sum);

// One file transfer, packet by packet. Each packet gets its answer: "Y" for the packet it
// expected (the init packet's with the receiver's own 13 parameters), "N" for anything else,
// after which the transfer has failed.
class KermitFileReceiver {
public:
    enum class State { WaitInit, WaitFile, WaitData, WaitBreak, Done, Failed };

    // The answer to send (a whole packet).
    std::vector<uint8_t> take(const KermitPacket& packet);
    // The answer to a packet that did not parse.
    std::vector<uint8_t> refuse(const std::string& why);

    State state() const { return state_; }
    const std::vector<uint8_t>& file() const { return file_; }
    const std::string& file_name() const { return file_name_; }
    const std::string& error() const { return error_; }
    // The long length the sender announced in its init packet (0 before it).
    size_t sender_long_length() const { return sender_long_length_; }
    // The next acknowledgement carries a wrong sequence number (a broken receiver).
    void break_next_sequence() { break_sequence_ = true; }

private:
    std::vector<uint8_t> ack(const std::vector<uint8_t>& data = {});
    std::vector<uint8_t> fail(const std::string& why);

    State state_ = State::WaitInit;
    uint8_t expected_seq_ = 0;
    std::vector<uint8_t> file_;
    std::string file_name_;
    std::string error_;
    size_t sender_long_length_ = 0;
    bool break_sequence_ = false;
};
