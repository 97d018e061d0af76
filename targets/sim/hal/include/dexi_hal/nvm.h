// The non-volatile word block in battery-backed memory: boot mode and system flags that survive
// resets while the backup domain has power.
#pragma once

#include <cstdint>

enum DexiHalNvmFlag : uint8_t {
    DexiHalNvmFlagDebug = 0,
    DexiHalNvmFlagDetailedFilename = 1,
    DexiHalNvmFlagStorageFormatInternal = 2,
    DexiHalNvmFlagRebootIntoShippingMode = 3,
    DexiHalNvmFlagCount = 4,
};

enum DexiHalNvmBootMode : uint8_t {
    DexiHalNvmBootModeNormal = 0,
    DexiHalNvmBootModeUpdate = 1,
};

constexpr uint32_t kDexiHalNvmMagic = 0xB00B0005;
constexpr uint32_t kDexiHalNvmVersion = 1;

void dexi_hal_nvm_init_early();
void dexi_hal_nvm_init();
void dexi_hal_nvm_reset();
bool dexi_hal_nvm_is_flag_set(DexiHalNvmFlag flag);
void dexi_hal_nvm_set_flag(DexiHalNvmFlag flag);
void dexi_hal_nvm_reset_flag(DexiHalNvmFlag flag);
DexiHalNvmBootMode dexi_hal_nvm_get_boot_mode();
void dexi_hal_nvm_set_boot_mode(DexiHalNvmBootMode mode);
