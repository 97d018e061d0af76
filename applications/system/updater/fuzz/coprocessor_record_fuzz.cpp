// The co-processor images' pending record from arbitrary bytes: the reader never crashes, and
// what it accepts names only the images the stage writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "updater/updater_coprocessor_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<UpdaterPendingImage> images;
    const bool ok = updater_coprocessor_record_parse(reinterpret_cast<const char*>(data), size, &images);
    if (ok == images.empty()) abort();
    for (const UpdaterPendingImage& image : images) {
        if (image.file != "network.rps" && image.file != "application.rps") abort();
    }
    return 0;
}
