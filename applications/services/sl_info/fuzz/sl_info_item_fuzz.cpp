// Feeds arbitrary messages of the information channel, as the co-processor sends them, to the
// item reader.
#include <cstddef>
#include <cstdint>

#include "sl_info/fuzz/sl_info_item_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_sl_info_item(data, size);
    return 0;
}
