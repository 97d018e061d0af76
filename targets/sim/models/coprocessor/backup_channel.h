// Channel 6 of the co-processor model: its user-data area of 20480 bytes (on the real part, its
// TLS key store) and the backup exchange over fixed 524-byte messages, little-endian: command
// (4), address (4), data size (4), data (512).
//
// NwpInit, NwpDeinit and UserDataWipe are answered with Ask; a Write of at most 512 bytes inside
// the area is stored and answered with Ask (Nack otherwise); a Read is answered with Ask and then
// the whole area follows as Read messages of 512 bytes, one every few milliseconds. Anything else
// is answered with Nack and noted on the log port.
//
// The area is kept in a file of the data folder (a new one holds a fixed pattern), so it survives
// restarts as the part's flash does. Faults for rehearsals: stall a read after some bytes, refuse
// one write piece.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "models/coprocessor/coprocessor.h"

constexpr size_t kBackupAreaSize = 20480;
constexpr size_t kBackupMessageSize = 524;
constexpr size_t kBackupPieceSize = 512;

struct BackupChannelFaults {
    size_t stall_after = 0;   // bytes of Read data after which it stops sending (0: none)
    size_t refuse_piece = 0;  // the Write piece (from 1, by its address) that it always refuses (0: none)
    size_t refuse_piece_once = 0;  // the Write piece that it refuses the first time only
};

class BackupChannel : public CoprocessorChannel {
public:
    static constexpr uint8_t kId = 6;
    BackupChannel();

    void on_reset() override;
    void on_frame(const uint8_t* data, size_t size) override;

    const std::array<uint8_t, kBackupAreaSize>& area() const { return area_; }
    size_t writes_seen() const { return writes_seen_; }

private:
    void answer(uint32_t command);
    void send_area(size_t offset, uint64_t generation);
    void save() const;

    std::array<uint8_t, kBackupAreaSize> area_{};
    bool session_ = false;
    size_t writes_seen_ = 0;
    bool refused_once_ = false;
    uint64_t generation_ = 0;
};

// Where the area is kept ("" keeps it in memory only; the default). Call before the co-processor
// is attached.
void backup_channel_set_file(const std::string& path);
// Faults of the next co-processor attached.
void backup_channel_set_faults(const BackupChannelFaults& faults);
// "--backup-fault stall:BYTES", "refuse:PIECE" or "refuse-once:PIECE": true when it is the option (with `problem`
// empty when its value is good).
bool backup_channel_option_parse(const std::string& option, const std::string& value, std::string* problem);
