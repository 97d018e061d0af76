// The firmware's build record, compiled into the image (texts fixed when the image is built).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kVersionMagic = 0xBE40;

struct Version {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;  // YYYY-MM-DD
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
};

// The record of the running image, or null when the image was built without one.
const Version* version_get();
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_gitbranchnum(const Version* version);  // always "0"
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);
const char* version_get_firmware_origin(const Version* version);
const char* version_get_git_origin(const Version* version);

// ---- Board identity ------------------------------------------------------------------------------
// What the factory programmed into the OTP blocks (see dexi_hal/flash.h), the microcontroller's
// unique id and the USB MAC address derived from them. Computed once by dexi_hal_version_init;
// every getter of an OTP field gives 0 (or null for byte arrays) while its block is invalid.

enum DexiHalVersionColor : uint8_t {
    DexiHalVersionColorUnknown = 0,
    DexiHalVersionColorWhite = 1,
};

enum DexiHalVersionKeyCurve : uint8_t {
    DexiHalVersionKeyCurveNone = 0,
    DexiHalVersionKeyCurveSecp224r1 = 1,
};

constexpr size_t kDexiHalVersionUidSize = 12;
constexpr size_t kDexiHalVersionKeySize = 56;
constexpr size_t kDexiHalVersionMacSize = 6;

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    char model_code[9];        // hw_model and a terminator, or "Unknown"
    char hw_version_code[20];  // "version.Ftarget.Bbody.Cconnect", or "Unknown"
    uint8_t usb_mac[kDexiHalVersionMacSize];
    uint8_t hw_uid[kDexiHalVersionUidSize];
} DexiHalVersionState;

// Reads the blocks and the unique id and logs which blocks are valid.
void dexi_hal_version_init();
// False for any number but 1 to 4.
bool dexi_hal_version_is_otp_valid(uint8_t block);

uint8_t dexi_hal_version_get_hw_version();
uint8_t dexi_hal_version_get_hw_target_otp();
uint8_t dexi_hal_version_get_hw_body();
uint8_t dexi_hal_version_get_hw_connect();
uint32_t dexi_hal_version_get_hw_timestamp();
// OTP1's target when valid, else the build record's.
uint8_t dexi_hal_version_get_hw_target();
const char* dexi_hal_version_get_model_code();
const char* dexi_hal_version_get_name_ptr();
const char* dexi_hal_version_get_hw_version_code();

uint32_t dexi_hal_version_get_hw_timestamp_qc();
DexiHalVersionColor dexi_hal_version_get_hw_color();
uint8_t dexi_hal_version_get_hw_region();

DexiHalVersionKeyCurve dexi_hal_version_get_sign_curve();
const uint8_t* dexi_hal_version_get_sign_pubkey();
size_t dexi_hal_version_get_sign_pubkey_size();

const uint8_t* dexi_hal_version_get_otp_mcu_uid();
const uint8_t* dexi_hal_version_get_otp1_signature();
const uint8_t* dexi_hal_version_get_otp2_signature();
size_t dexi_hal_version_get_signature_size();

const uint8_t* dexi_hal_version_uid();
size_t dexi_hal_version_uid_size();
const uint8_t* dexi_hal_version_get_usb_mac();

const char* dexi_hal_version_get_fcc_id();
const char* dexi_hal_version_get_ic_id();

// ---- Property listing ----------------------------------------------------------------------------

// Called once per property; `last` only for the final one.
typedef void (*DexiHalInfoOut)(const char* key, const char* value, bool last, void* context);

// The board's properties, keys made of parts joined by `separator` (the system passes '_').
void dexi_hal_info_get(DexiHalInfoOut out, char separator, void* context);
void dexi_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
