// The firmware's build record, compiled into the image (texts fixed when the image is built).
#pragma once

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
