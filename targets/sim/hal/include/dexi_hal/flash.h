// The microcontroller's one-time-programmable (OTP) memory: four identity blocks of 128 bytes,
// written once at the factory, each starting with a header (magic 0x3713, its own index 1 to 4,
// a version). Multi-byte fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

enum DexiHalFlashOtpBlock : uint8_t {
    DexiHalOtpBlockOtp1 = 1,
    DexiHalOtpBlockOtp2 = 2,
    DexiHalOtpBlockOtp3 = 3,
    DexiHalOtpBlockOtp4 = 4,
};

typedef struct {
    uint16_t magic;
    uint8_t index;
    uint8_t version;
} DexiHalFlashOtpHeader;

constexpr uint16_t kDexiHalOtpMagic = 0x3713;
constexpr size_t kDexiHalOtpHeaderSize = 4;
constexpr size_t kDexiHalOtpBlockSize = 128;
constexpr uint32_t kDexiHalOtpBlockAddress[] = {0, 0x0BFA0000, 0x0BFA0080, 0x0BFA0100, 0x0BFA0180};

// The block's 128 bytes (0xFF where erased). False for a block number outside 1 to 4.
bool dexi_hal_flash_otp_read(DexiHalFlashOtpBlock block, uint8_t out[kDexiHalOtpBlockSize]);
// Programs `size` (1 to 128) bytes from the block's start. False when the block number or size is
// wrong or the bytes were programmed before: OTP bytes are written once.
bool dexi_hal_flash_otp_program(DexiHalFlashOtpBlock block, const uint8_t* data, size_t size);
// The header at the start of `data` (at least kDexiHalOtpHeaderSize bytes).
DexiHalFlashOtpHeader dexi_hal_flash_otp_header(const uint8_t* data);
