// Device-unique key model.
#include "device_key.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Keeps one key for the whole process, guarded by key_lock along with key_known. It comes from a
// file, from device_key_set or, if neither ran before the first read, from /dev/urandom.
std::mutex key_lock;
std::array<uint8_t, kDeviceKeySize> key;
bool key_known = false;

// The caller holds key_lock. Aborts on a short read instead of going on with a partly random key.
void fresh_key() {
    FILE* random = std::fopen("/dev/urandom", "rb");
    size_t got = random != nullptr ? std::fread(key.data(), 1, key.size(), random) : 0;
    if (random != nullptr) std::fclose(random);
    if (got != key.size()) {
        std::fprintf(stderr, "device key: no random source\n");
        std::abort();
    }
}

// Renames only after a complete write and close, so `path` never receives a short key. Failures
// are silent, and the key then lasts only for this process.
void save(const std::string& path) {
    const std::string temporary = path + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) return;
    const bool written = std::fwrite(key.data(), 1, key.size(), out) == key.size();
    if (std::fclose(out) == 0 && written) std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

void device_key_set_file(const std::string& path) {
    std::lock_guard<std::mutex> guard(key_lock);
    size_t size = 0;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        size = std::fread(key.data(), 1, key.size(), in);
        std::fclose(in);
    }
    // A longer file counts as valid; its first 32 bytes are the key.
    if (size != key.size()) {
        fresh_key();
        save(path);
    }
    key_known = true;
}

void device_key_set(const uint8_t value[kDeviceKeySize]) {
    std::lock_guard<std::mutex> guard(key_lock);
    std::memcpy(key.data(), value, key.size());
    key_known = true;
}

void device_key_read(uint8_t out[kDeviceKeySize]) {
    std::lock_guard<std::mutex> guard(key_lock);
    if (!key_known) {
        fresh_key();
        key_known = true;
    }
    std::memcpy(out, key.data(), key.size());
}
