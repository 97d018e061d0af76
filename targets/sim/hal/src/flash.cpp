// OTP memory over the board's OTP model.
#include "dexi_hal/flash.h"

#include "dexi/core/check.h"
#include "models/otp.h"

// Reads and programs whole or partial OTP blocks by turning a block number into an address for the
// model, and decodes the header at the start of a block's data. Block numbers are checked before
// they index the address table.
bool dexi_hal_flash_otp_read(DexiHalFlashOtpBlock block, uint8_t out[kDexiHalOtpBlockSize]) {
    dexi_check(out);
    if (block < DexiHalOtpBlockOtp1 || block > DexiHalOtpBlockOtp4) return false;
    otp_read(kDexiHalOtpBlockAddress[block], out, kDexiHalOtpBlockSize);
    return true;
}

bool dexi_hal_flash_otp_program(DexiHalFlashOtpBlock block, const uint8_t* data, size_t size) {
    dexi_check(data);
    if (block < DexiHalOtpBlockOtp1 || block > DexiHalOtpBlockOtp4 || size == 0 || size > kDexiHalOtpBlockSize) {
        return false;
    }
    return otp_program(kDexiHalOtpBlockAddress[block], data, size);
}

DexiHalFlashOtpHeader dexi_hal_flash_otp_header(const uint8_t* data) {
    dexi_check(data);
    // The first two bytes are little-endian: 0x34, 0x12 give 0x1234. The caller must supply at
    // least four bytes.
    return {static_cast<uint16_t>(data[0] | data[1] << 8), data[2], data[3]};
}
