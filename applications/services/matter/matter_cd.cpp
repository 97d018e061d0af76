// The certification declaration files on the card, read at start in the Matter service's thread
// (and the selection written in the caller's thread).
#include "matter/matter_cd.h"

#include <cstdio>
#include <cstring>

#include "dexi/core/log.h"

namespace {

// Picks the certificate to send by reading the saved selection, turning it into a position in
// kCdNames and trying the files from there on. The order of kCdNames is thus the fallback order,
// and the search does not wrap around. Writing a selection changes only the file, not the MatterCd
// in memory.
constexpr const char* kTag = "MatterCd";
constexpr const char* kCdNames[] = {"production", "dev", "certification"};
constexpr size_t kCdNameCount = sizeof(kCdNames) / sizeof(kCdNames[0]);
constexpr const char* kDataFolder = "/ext/apps_data";
constexpr const char* kSelectionFolder = "/ext/apps_data/matter";
constexpr const char* kSelectionTemporaryPath = "/ext/apps_data/matter/cd_selection.tmp";

// The match is exact, including case: "dev" gives 1, so "production" is not tried, while "Dev" or
// an empty text gives 0 and the whole list is searched.
size_t wanted_index(const char* selection) {
    for (size_t i = 0; i < kCdNameCount; ++i) {
        if (strcmp(selection, kCdNames[i]) == 0) return i;
    }
    DEXI_LOG_I(kTag, "no certificate selected or invalid selection - falling back");
    return 0;
}

}  // namespace

size_t matter_cd_load(MatterCd* cd, uint8_t* certificate, size_t size) {
    storage_simply_read_entire_file(cd->storage, kMatterCdSelectionPath, cd->wanted_selection, sizeof cd->wanted_selection);
    cd->de_facto_selection = nullptr;
    for (size_t index = wanted_index(cd->wanted_selection); index < kCdNameCount; ++index) {
        char path[96];
        snprintf(path, sizeof path, kMatterCdPathFormat, kCdNames[index]);
        DEXI_LOG_D(kTag, "trying \"%s\" (idx %zu) at \"%s\"", kCdNames[index], index, path);
        const size_t length = storage_simply_read_entire_file(cd->storage, path, certificate, size);
        if (length > 0) {
            DEXI_LOG_D(kTag, "success");
            // Points into kCdNames, which has static lifetime, so nobody has to free it.
            cd->de_facto_selection = kCdNames[index];
            return length;
        }
    }
    DEXI_LOG_E(kTag, "no certificates available");
    return 0;
}

bool matter_cd_write_selection(MatterCd* cd, const char* selection) {
    // The parent folder has to exist before the one inside it.
    if (!storage_simply_mkdir(cd->storage, kDataFolder) || !storage_simply_mkdir(cd->storage, kSelectionFolder)) return false;
    // Writing to the side first means that a failed write leaves the earlier selection file
    // untouched.
    if (!storage_simply_write_entire_file(cd->storage, kSelectionTemporaryPath, selection, strlen(selection))) return false;
    return storage_common_rename(cd->storage, kSelectionTemporaryPath, kMatterCdSelectionPath) == FSE_OK;
}
