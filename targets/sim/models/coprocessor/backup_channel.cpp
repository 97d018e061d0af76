// The co-processor's user-data area and its backup exchange (see backup_channel.h). Runs in model
// events with the serial lock held.
#include "models/coprocessor/backup_channel.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "models/log_port.h"

namespace {

enum : uint32_t {
    kCommandRead = 0,
    kCommandWrite = 1,
    kCommandNwpInit = 2,
    kCommandNwpDeinit = 3,
    kCommandUserDataWipe = 4,
    kCommandAsk = 5,
    kCommandNack = 6,
};

// A full read of 40 pieces takes 200 ms: the first piece leaves 5 ms after the Ask, the last one
// at 200 ms.
constexpr MachineTime kPieceIntervalUs = 5'000;

std::string area_file;
BackupChannelFaults faults;

// Put together byte by byte, so the result does not depend on the host's byte order: 00 02 00 00
// gives 512.
uint32_t read_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void write_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

void note(const std::string& what) {
    const std::string line = "!! Co-processor model: backup " + what + "\r\n";
    log_port_write(line.data(), line.size());
}

}  // namespace

// The pattern shifts by one every 256 bytes (byte 0 is 0, byte 256 is 1), so the pieces of the
// area differ from one another.
BackupChannel::BackupChannel() : CoprocessorChannel(kId) {
    // A part that was never written holds its factory key store: here a fixed pattern.
    for (size_t i = 0; i < area_.size(); ++i) area_[i] = uint8_t((i * 31 + (i >> 8)) & 0xFF);
    if (area_file.empty()) return;
    std::ifstream in(area_file, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    // A missing file reads as an empty string and fails this test like a file of the wrong size;
    // in both cases the pattern is written out in its place.
    if (kept.size() == area_.size()) {
        std::memcpy(area_.data(), kept.data(), area_.size());
    } else {
        save();
    }
}

// Raising the generation makes send_area drop the pieces still scheduled for a read from before
// the reset. The area and the refused-once mark outlive it.
void BackupChannel::on_reset() {
    session_ = false;
    ++generation_;
}

// The content goes to a temporary file that is then renamed over the old one, so a process that
// ends in mid-write leaves the former area whole. The inner block closes the stream before the
// rename.
void BackupChannel::save() const {
    if (area_file.empty()) return;
    const std::string temporary = area_file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(area_.data()), std::streamsize(area_.size()));
    }
    std::rename(temporary.c_str(), area_file.c_str());
}

void BackupChannel::answer(uint32_t command) {
    // Zero-filled, so an Ask or Nack has the full message size with address, data size and data at
    // zero.
    std::array<uint8_t, kBackupMessageSize> message{};
    write_u32(message.data(), command);
    send(message.data(), message.size());
}

// Sends one piece and schedules itself for the next: offsets 0, 512 and so on up to 19968. The
// call with 20480 ends the chain.
void BackupChannel::send_area(size_t offset, uint64_t generation) {
    if (generation != generation_ || offset >= area_.size()) return;
    // Tested between pieces, so a stall falls on a piece boundary: with stall_after 1000, offsets
    // 0 and 512 still go out and the read stops at 1024.
    if (faults.stall_after != 0 && offset >= faults.stall_after) {
        note("read stalls after " + std::to_string(offset) + " bytes");
        return;
    }
    std::array<uint8_t, kBackupMessageSize> message{};
    write_u32(message.data(), kCommandRead);
    write_u32(message.data() + 4, uint32_t(offset));
    write_u32(message.data() + 8, uint32_t(kBackupPieceSize));
    std::memcpy(message.data() + 12, area_.data() + offset, kBackupPieceSize);
    send(message.data(), message.size());
    coprocessor().schedule_in(kPieceIntervalUs, [this, offset, generation] { send_area(offset + kBackupPieceSize, generation); });
}

void BackupChannel::on_frame(const uint8_t* data, size_t size) {
    if (size != kBackupMessageSize) {
        note("message of " + std::to_string(size) + " bytes refused");
        return answer(kCommandNack);
    }
    const uint32_t command = read_u32(data);
    const uint32_t address = read_u32(data + 4);
    const uint32_t length = read_u32(data + 8);
    switch (command) {
    case kCommandNwpInit:
        session_ = true;
        return answer(kCommandAsk);
    case kCommandNwpDeinit:
        session_ = false;
        return answer(kCommandAsk);
    case kCommandUserDataWipe:
        if (!session_) return answer(kCommandNack);
        area_.fill(0xFF);
        save();
        return answer(kCommandAsk);
    case kCommandWrite: {
        ++writes_seen_;
        // The address is compared first so that the subtraction cannot wrap. At address 20000
        // there are 480 bytes left, so a length of 500 is refused.
        const bool fits = length <= kBackupPieceSize && address <= area_.size() && length <= area_.size() - address;
        // Counted from 1, so address 1024 is piece 3 and a fault value of 0 matches no piece.
        const size_t piece = address / kBackupPieceSize + 1;
        bool refused = piece == faults.refuse_piece;
        // The mark is set on the first hit, so a repeat of the same write gets through.
        if (piece == faults.refuse_piece_once && !refused_once_) refused = refused_once_ = true;
        if (!session_ || !fits || refused) {
            note("write of " + std::to_string(length) + " bytes at " + std::to_string(address) + " refused");
            return answer(kCommandNack);
        }
        std::memcpy(area_.data() + address, data + 12, length);
        save();
        return answer(kCommandAsk);
    }
    case kCommandRead: {
        if (!session_) return answer(kCommandNack);
        answer(kCommandAsk);
        const uint64_t generation = generation_;
        coprocessor().schedule_in(kPieceIntervalUs, [this, generation] { send_area(0, generation); });
        return;
    }
    default:
        note("command " + std::to_string(command) + " refused");
        return answer(kCommandNack);
    }
}

void backup_channel_set_file(const std::string& path) {
    area_file = path;
}

// Replaces all three faults at once, including those set earlier by backup_channel_option_parse.
void backup_channel_set_faults(const BackupChannelFaults& set) {
    faults = set;
}

// The result tells whether the option was this one, even when its value is bad; the caller must
// look at the problem text for that. Each good value sets one field, so repeated options add up.
bool backup_channel_option_parse(const std::string& option, const std::string& value, std::string* problem) {
    if (option != "--backup-fault") return false;
    problem->clear();
    const size_t colon = value.find(':');
    const std::string kind = value.substr(0, colon);
    const std::string number = colon == std::string::npos ? "" : value.substr(colon + 1);
    char* end = nullptr;
    const unsigned long count = std::strtoul(number.c_str(), &end, 10);
    // Zero is turned away because it means "no fault" in the structure. The test on the end
    // pointer catches trailing characters, as in "stall:12x".
    if (number.empty() || *end != '\0' || count == 0 || count > kBackupAreaSize) {
        *problem = "--backup-fault takes stall:BYTES, refuse:PIECE or refuse-once:PIECE (1 to 20480)";
    } else if (kind == "stall") {
        faults.stall_after = count;
    } else if (kind == "refuse") {
        faults.refuse_piece = count;
    } else if (kind == "refuse-once") {
        faults.refuse_piece_once = count;
    } else {
        *problem = "--backup-fault takes stall:BYTES, refuse:PIECE or refuse-once:PIECE";
    }
    return true;
}
