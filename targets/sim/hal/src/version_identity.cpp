// Board identity: the OTP blocks, the unique id and the derived USB MAC, and the flat property
// listing of the board. Read once at start, read-only afterwards, so any thread may use it.
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi_hal/flash.h"
#include "dexi_hal/version.h"
#include "models/otp.h"

namespace {

constexpr char kTag[] = "DexiHalVersion";
constexpr char kUnknown[] = "Unknown";
// Locally administered prefix of MAC addresses made from the unique id.
constexpr uint8_t kMacPrefix[3] = {0x02, 0x4B, 0x56};
constexpr char kFccId[] = "2BORV-KBAR1";
constexpr char kIcId[] = "30751-KBAR1";
// Lengths of the blocks, header included.
constexpr size_t kBlockLength[] = {0, 26, 10, 61, 128};

// Field offsets after the 4-byte header.
constexpr size_t kOtp1Timestamp = 4, kOtp1Mac = 8, kOtp1Model = 14, kOtp1Version = 22, kOtp1Target = 23,
                 kOtp1Body = 24, kOtp1Connect = 25;
constexpr size_t kOtp2TimestampQc = 4, kOtp2Color = 8, kOtp2Region = 9;
// The key runs from offset 5 to the block's end at 61, which makes 56 bytes.
constexpr size_t kOtp3Curve = 4, kOtp3Key = 5;
// The offsets follow from the sizes: 4 + 12 bytes of unique id = 16, 16 + 56 bytes of signature =
// 72, and 72 + 56 = 128, the length of the block.
constexpr size_t kOtp4McuUid = 4, kOtp4Otp1Signature = 16, kOtp4Otp2Signature = 72;

// The blocks are indexed by their number, 1 to 4, so slot 0 stays unused. As a static object it
// starts zeroed: nothing read and no block valid.
struct Identity {
    DexiHalVersionState state;
    uint8_t blocks[5][kDexiHalOtpBlockSize];
    bool read;
};

Identity identity;

// Accepts a block when its header has the magic and its index equals the slot it was read from, so
// a block programmed in the wrong place is refused. The erased test covers the block's own length,
// not the rest of the slot.
bool block_valid(uint8_t number, const uint8_t* block) {
    bool erased = true;
    for (size_t i = 0; i < kBlockLength[number]; ++i) erased = erased && block[i] == 0xFF;
    const DexiHalFlashOtpHeader header = dexi_hal_flash_otp_header(block);
    return !erased && header.magic == kDexiHalOtpMagic && header.index == number;
}

bool valid(uint8_t number) { return dexi_hal_version_is_otp_valid(number); }

uint32_t get_u32(const uint8_t* data) {
    return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

// Returns 0 for an invalid block, which a caller cannot tell from a stored 0 without asking
// is_otp_valid().
uint8_t otp_byte(uint8_t number, size_t offset) { return valid(number) ? identity.blocks[number][offset] : 0; }
// The pointer leads into identity, so the caller must not free it, and a later init rewrites the
// bytes behind it.
const uint8_t* otp_bytes(uint8_t number, size_t offset) {
    return valid(number) ? &identity.blocks[number][offset] : nullptr;
}

// Needs otp1_valid and the copy of block 1 in place, so read_identity() calls it after its block
// loop.
void derive_mac(DexiHalVersionState* state) {
    if (state->otp1_valid) {
        std::memcpy(state->usb_mac, &identity.blocks[1][kOtp1Mac], kDexiHalVersionMacSize);
        return;
    }
    // The id's words as the microcontroller presents them at its registers.
    uint8_t raw[kDexiHalVersionUidSize];
    otp_read(kOtpUidAddress, raw, sizeof(raw));
    const uint32_t word0 = get_u32(raw);
    const uint32_t word1 = get_u32(raw + 4);
    std::memcpy(state->usb_mac, kMacPrefix, sizeof(kMacPrefix));
    // Takes id bytes 2, 0 and 6. An id starting 31 00 3A 00 13 51 34 36 gives word0 0x003A0031 and
    // word1 0x36345113, hence 3A, 31 and 34 after the prefix: 02:4B:56:3A:31:34.
    state->usb_mac[3] = static_cast<uint8_t>(word0 >> 16);
    state->usb_mac[4] = static_cast<uint8_t>(word0);
    state->usb_mac[5] = static_cast<uint8_t>(word1 >> 16);
}

void read_identity() {
    DexiHalVersionState* state = &identity.state;
    std::memset(state, 0, sizeof(*state));
    uint8_t raw[kDexiHalVersionUidSize];
    otp_read(kOtpUidAddress, raw, sizeof(raw));
    // The id is kept last byte first, the reverse of the memory order that derive_mac() works on;
    // that is why derive_mac() reads the raw bytes again.
    for (size_t i = 0; i < kDexiHalVersionUidSize; ++i) state->hw_uid[i] = raw[kDexiHalVersionUidSize - 1 - i];
    // Indexed by block number like identity.blocks; the null entry is skipped because the loop
    // starts at 1.
    bool* const flags[] = {nullptr, &state->otp1_valid, &state->otp2_valid, &state->otp3_valid, &state->otp4_valid};
    for (uint8_t number = 1; number <= 4; ++number) {
        dexi_hal_flash_otp_read(static_cast<DexiHalFlashOtpBlock>(number), identity.blocks[number]);
        *flags[number] = block_valid(number, identity.blocks[number]);
    }
    if (state->otp1_valid) {
        // The model fills its 8 bytes in the block without a terminator, so one is added.
        std::memcpy(state->model_code, &identity.blocks[1][kOtp1Model], 8);
        state->model_code[8] = '\0';
        const uint8_t* b = identity.blocks[1];
        // Bytes 1, 7, 2, 3 become "1.F7.B2.C3".
        snprintf(state->hw_version_code, sizeof(state->hw_version_code), "%hhu.F%hhu.B%hhu.C%hhu", b[kOtp1Version],
                 b[kOtp1Target], b[kOtp1Body], b[kOtp1Connect]);
    } else {
        snprintf(state->model_code, sizeof(state->model_code), "%s", kUnknown);
        snprintf(state->hw_version_code, sizeof(state->hw_version_code), "%s", kUnknown);
    }
    derive_mac(state);
    identity.read = true;
}

// The USB device controller reads the unique id and the MAC as the board starts; a test that runs
// without the board's start-up still gets the identity of the part.
void read_identity_once() {
    // Used by the unique id and MAC getters. The other getters return the zeroed state until a
    // read has taken place.
    if (!identity.read) read_identity();
}

}  // namespace

// Reads again even if the identity was read before, so an OTP image changed since then takes
// effect.
void dexi_hal_version_init() {
    read_identity();
    const DexiHalVersionState* state = &identity.state;
    // "empty" is also printed for a block that holds data but failed the header check.
    auto text = [](bool is_valid) { return is_valid ? "valid" : "empty"; };
    dexi_log_print_format(DexiLogLevelInfo, kTag, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", text(state->otp1_valid),
                          text(state->otp2_valid), text(state->otp3_valid), text(state->otp4_valid));
}

// Numbers outside 1 to 4 are invalid, which also keeps otp_byte() and otp_bytes() from indexing
// past the five slots.
bool dexi_hal_version_is_otp_valid(uint8_t block) {
    switch (block) {
        case 1: return identity.state.otp1_valid;
        case 2: return identity.state.otp2_valid;
        case 3: return identity.state.otp3_valid;
        case 4: return identity.state.otp4_valid;
        default: return false;
    }
}

uint8_t dexi_hal_version_get_hw_version() { return otp_byte(1, kOtp1Version); }
uint8_t dexi_hal_version_get_hw_target_otp() { return otp_byte(1, kOtp1Target); }
uint8_t dexi_hal_version_get_hw_body() { return otp_byte(1, kOtp1Body); }
uint8_t dexi_hal_version_get_hw_connect() { return otp_byte(1, kOtp1Connect); }
uint32_t dexi_hal_version_get_hw_timestamp() { return valid(1) ? get_u32(&identity.blocks[1][kOtp1Timestamp]) : 0; }
uint8_t dexi_hal_version_get_hw_target() {
    // Without a valid OTP1 the target the firmware was built for stands in, whereas
    // get_hw_target_otp() returns 0 in that case.
    return valid(1) ? identity.blocks[1][kOtp1Target] : version_get_target(version_get());
}
const char* dexi_hal_version_get_model_code() { return identity.state.model_code; }
const char* dexi_hal_version_get_name_ptr() { return identity.state.model_code; }
const char* dexi_hal_version_get_hw_version_code() { return identity.state.hw_version_code; }

uint32_t dexi_hal_version_get_hw_timestamp_qc() { return valid(2) ? get_u32(&identity.blocks[2][kOtp2TimestampQc]) : 0; }
DexiHalVersionColor dexi_hal_version_get_hw_color() {
    return static_cast<DexiHalVersionColor>(otp_byte(2, kOtp2Color));
}
uint8_t dexi_hal_version_get_hw_region() { return otp_byte(2, kOtp2Region); }

DexiHalVersionKeyCurve dexi_hal_version_get_sign_curve() {
    return static_cast<DexiHalVersionKeyCurve>(otp_byte(3, kOtp3Curve));
}
// Null when OTP3 is invalid, while the size getter below returns its constant regardless; test the
// pointer, not the size.
const uint8_t* dexi_hal_version_get_sign_pubkey() { return otp_bytes(3, kOtp3Key); }
size_t dexi_hal_version_get_sign_pubkey_size() { return kDexiHalVersionKeySize; }

const uint8_t* dexi_hal_version_get_otp_mcu_uid() { return otp_bytes(4, kOtp4McuUid); }
// Both signatures live in OTP4, so they depend on that block being valid and not on the block they
// belong to.
const uint8_t* dexi_hal_version_get_otp1_signature() { return otp_bytes(4, kOtp4Otp1Signature); }
const uint8_t* dexi_hal_version_get_otp2_signature() { return otp_bytes(4, kOtp4Otp2Signature); }
size_t dexi_hal_version_get_signature_size() { return kDexiHalVersionKeySize; }

const uint8_t* dexi_hal_version_uid() {
    read_identity_once();
    return identity.state.hw_uid;
}
size_t dexi_hal_version_uid_size() { return kDexiHalVersionUidSize; }
const uint8_t* dexi_hal_version_get_usb_mac() {
    read_identity_once();
    return identity.state.usb_mac;
}

const char* dexi_hal_version_get_fcc_id() { return kFccId; }
const char* dexi_hal_version_get_ic_id() { return kIcId; }
