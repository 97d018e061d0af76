// The directory document from arbitrary bytes: the reader never crashes, and an offer always
// carries a well-formed digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "updater/update_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateOffer offer;
    if (update_directory_parse(reinterpret_cast<const char*>(data), size, "release", 1, &offer)) {
        if (offer.sha256.size() != 64) abort();
    }
    return 0;
}
