// Non-volatile block: 24 bytes at the start of the backup SRAM, laid out byte by byte
// (little-endian) so that the file in the data folder is the block as the device holds it.
#include "dexi_hal/nvm.h"

#include <array>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi_hal/cortex.h"
#include "models/backup_domain.h"

namespace {

// Keeps a magic number, a version, 32 flag bits and a boot mode in one small block. A change reads
// the whole block, alters its part and writes the whole block back, so the other fields survive.
// The early init has to run before the flags are relied on, since it replaces a block whose magic
// or version does not match.
constexpr size_t kMagicOffset = 0;
constexpr size_t kVersionOffset = 4;
constexpr size_t kFlagsOffset = 8;
constexpr size_t kBootModeOffset = 12;
// Ties the offsets above to the block size; a change of size stops the build here.
static_assert(kBackupSramSize == 24);

using Block = std::array<uint8_t, kBackupSramSize>;

Block read_block() {
    Block block{};
    backup_domain_read_sram(block.data());
    return block;
}

uint32_t get_u32(const Block& block, size_t offset) {
    return uint32_t{block[offset]} | uint32_t{block[offset + 1]} << 8 | uint32_t{block[offset + 2]} << 16 |
           uint32_t{block[offset + 3]} << 24;
}

void put_u32(Block& block, size_t offset, uint32_t value) {
    // Lowest byte first, the reverse of the read above: 0x12345678 is stored as 78 56 34 12.
    for (size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void write_flags(uint32_t flags) {
    Block block = read_block();
    put_u32(block, kFlagsOffset, flags);
    backup_domain_write_sram(block.data());
}

}  // namespace

void dexi_hal_nvm_reset() {
    // Starts from zeros, so a reset also clears the flags.
    Block block{};
    put_u32(block, kMagicOffset, kDexiHalNvmMagic);
    put_u32(block, kVersionOffset, kDexiHalNvmVersion);
    block[kBootModeOffset] = DexiHalNvmBootModeNormal;
    backup_domain_write_sram(block.data());
}

void dexi_hal_nvm_init_early() {
    const Block block = read_block();
    if (get_u32(block, kMagicOffset) != kDexiHalNvmMagic || get_u32(block, kVersionOffset) != kDexiHalNvmVersion) {
        dexi_hal_nvm_reset();
    }
    // Read after the possible reset, so a fresh block starts with debug off.
    const bool debug = dexi_hal_nvm_is_flag_set(DexiHalNvmFlagDebug);
    dexi_hal_cortex_debug_enable(debug);
    dexi_log_set_level(debug ? DexiLogLevelDebug : DexiLogLevelDefault);
}

void dexi_hal_nvm_init() { dexi_log_print_format(DexiLogLevelInfo, "DexiHalNvm", "Init OK"); }

bool dexi_hal_nvm_is_flag_set(DexiHalNvmFlag flag) {
    // Valid flags are 0 to 31, because shifting a 32-bit value by 32 or more is undefined. Others
    // read as unset, and setting or clearing them does nothing.
    if (flag >= 32) return false;
    return (get_u32(read_block(), kFlagsOffset) >> flag) & 1u;
}

void dexi_hal_nvm_set_flag(DexiHalNvmFlag flag) {
    if (flag >= 32) return;
    write_flags(get_u32(read_block(), kFlagsOffset) | (1u << flag));
    // Reads the block again to prove that the write arrived.
    dexi_check(dexi_hal_nvm_is_flag_set(flag));
}

void dexi_hal_nvm_reset_flag(DexiHalNvmFlag flag) {
    if (flag >= 32) return;
    write_flags(get_u32(read_block(), kFlagsOffset) & ~(1u << flag));
    dexi_check(!dexi_hal_nvm_is_flag_set(flag));
}

DexiHalNvmBootMode dexi_hal_nvm_get_boot_mode() {
    return static_cast<DexiHalNvmBootMode>(read_block()[kBootModeOffset]);
}

void dexi_hal_nvm_set_boot_mode(DexiHalNvmBootMode mode) {
    Block block = read_block();
    block[kBootModeOffset] = mode;
    backup_domain_write_sram(block.data());
}
