// The Matter channel's wire frame: exactly 538 bytes in both directions, little-endian, unused
// bytes zero. A 16-bit type at offset 0, then a payload laid out by type. Building and reading
// frames know nothing of the service, so the reader can be fuzzed on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "matter/matter.h"

constexpr size_t kMatterIntercomFrameSize = 538;
using MatterIntercomFrame = std::array<uint8_t, kMatterIntercomFrameSize>;

enum MatterIntercomFrameType : uint16_t {
    MatterIntercomFrameTypeBase = 256,
    MatterIntercomFrameTypeInitialization = 257,     // to the co-processor
    MatterIntercomFrameTypeBackendReady = 258,       // from the co-processor
    MatterIntercomFrameTypeSwitchState = 259,        // both ways
    MatterIntercomFrameTypeSwitchStartupMode = 260,  // to the co-processor
    MatterIntercomFrameTypeReset = 261,              // to the co-processor
    MatterIntercomFrameTypeCommission = 262,         // to the co-processor
    MatterIntercomFrameTypePairingCodes = 263,       // from the co-processor
    MatterIntercomFrameTypeCommissionStatus = 264,   // from the co-processor
    MatterIntercomFrameTypeFabricCountUpdate = 265,  // from the co-processor
};

// Payload offsets within the frame.
constexpr size_t kMatterFramePayloadOffset = 2;
constexpr size_t kMatterHardwareVersionNumOffset = 2;
constexpr size_t kMatterHardwareVersionStrOffset = 3;
constexpr size_t kMatterHardwareVersionStrSize = 20;
constexpr size_t kMatterCdLengthOffset = 23;
constexpr size_t kMatterCdOffset = 25;
constexpr size_t kMatterCdSize = 512;
// A certificate fills at most this much of its field, so the field always ends with a zero.
constexpr size_t kMatterCdMax = kMatterCdSize - 1;
constexpr size_t kMatterQrCodeOffset = 2;
constexpr size_t kMatterQrCodeSize = 256;
constexpr size_t kMatterManualCodeOffset = 258;
constexpr size_t kMatterManualCodeSize = 27;

static_assert(kMatterCdOffset + kMatterCdSize == kMatterIntercomFrameSize - 1, "the certificate ends before the last byte");
static_assert(kMatterManualCodeOffset + kMatterManualCodeSize <= kMatterIntercomFrameSize - 1, "codes fit the frame");

// A frame from the co-processor, read.
struct MatterReceivedFrame {
    MatterIntercomFrameType type;
    bool value;                                 // SwitchState
    MatterCommissioningStatus status;           // CommissionStatus
    uint8_t fabric_count;                       // FabricCountUpdate
    char qr_code[kMatterQrCodeSize];            // PairingCodes, always terminated
    char manual_code[kMatterManualCodeSize];    // PairingCodes, always terminated
};

enum class MatterFrameReadResult : uint8_t {
    Ok,
    WrongSize,     // not 538 bytes
    UnknownType,   // not one the co-processor sends
    BadStatus,     // a commissioning status beyond the known ones
};

// A frame of `type` with nothing else set.
MatterIntercomFrame matter_frame_make(MatterIntercomFrameType type);
// One byte at offset 2 (SwitchState, SwitchStartupMode).
MatterIntercomFrame matter_frame_make_byte(MatterIntercomFrameType type, uint8_t value);
// The initialization: the hardware version, its text (cut to 19 characters) and at most 511
// bytes of the certificate.
MatterIntercomFrame matter_frame_make_initialization(uint8_t hardware_version, const char* hardware_version_text,
                                                     const uint8_t* certificate, size_t certificate_length);

MatterFrameReadResult matter_frame_read(const uint8_t* data, size_t size, MatterReceivedFrame* frame);
// The frame's type field, whatever it holds (`data` has at least two bytes).
uint16_t matter_frame_type(const uint8_t* data);
