// Fuzz target: a protected file's bytes as the card holds them, which anyone with the card can
// write. Opening never reads or writes out of bounds and gives exactly the bytes between header and
// tag; the input sealed by the board opens to itself, and a copy with one changed byte never opens.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dexi_hal/device_key.h"
#include "seal/seal.h"

void dexi_hal_device_key_get(uint8_t key[kDexiHalDeviceKeySize]) { memset(key, 0x42, kDexiHalDeviceKeySize); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr char kLabel[] = "/ext/apps_data/web_server/access.json";
    std::vector<uint8_t> out(size + 1);
    size_t plain_size = 0;
    if (seal_open(kLabel, data, size, out.data(), &plain_size) && plain_size != size - kSealOverhead) abort();

    // The input as the plain text of a genuine seal; any one changed byte of it must not open.
    std::vector<uint8_t> genuine(size + kSealOverhead);
    if (!seal_data(kLabel, data, size, genuine.data())) abort();
    if (!seal_open(kLabel, genuine.data(), genuine.size(), out.data(), &plain_size) || plain_size != size ||
        (size > 0 && memcmp(out.data(), data, size) != 0)) {
        abort();
    }
    if (size > 0) {
        const size_t at = data[0] % genuine.size();
        genuine[at] ^= uint8_t(1 + data[size - 1] % 255);
        if (seal_open(kLabel, genuine.data(), genuine.size(), out.data(), &plain_size)) abort();
    }
    return 0;
}
