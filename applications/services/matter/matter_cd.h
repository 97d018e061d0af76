// The certification declaration choice: which of the device's certificate files the co-processor
// gets at start. The selection file names the wanted one; the search goes from it towards the end
// of the list ("production", "dev", "certification") and takes the first file with any bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/storage.h"

constexpr size_t kMatterCdSelectionSize = 64;  // 63 characters and a terminator
constexpr const char* kMatterCdSelectionPath = "/ext/apps_data/matter/cd_selection.txt";
constexpr const char* kMatterCdPathFormat = "/ext/apps_assets/matter/cd-%s.der";
// The text shown as the certificate in use when none was found.
constexpr const char* kMatterCdNone = "none";

struct MatterCd {
    Storage* storage;
    char wanted_selection[kMatterCdSelectionSize];
    const char* de_facto_selection;  // one of the names, or null when none was sent
};

// Reads the selection and the first certificate file that yields bytes into `certificate`
// (at most `size` - 1 bytes); returns the bytes read, 0 when none did.
size_t matter_cd_load(MatterCd* cd, uint8_t* certificate, size_t size);
// Writes the selection file for the next start (a temporary file, then a rename).
bool matter_cd_write_selection(MatterCd* cd, const char* selection);
