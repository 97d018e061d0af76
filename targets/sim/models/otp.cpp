// One-time-programmable area model.
#include "otp.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Keeps the area as a byte image in memory and, once a path is set, writes it to that file after
// each successful programming. Loading starts from a blank part and lays the given bytes over it,
// so what they do not cover keeps its erased or factory value. load and save rely on the caller
// holding otp_lock.
constexpr uint8_t kErased = 0xFF;
constexpr uint32_t kProgrammableEnd = kOtpBaseAddress + 0x200;  // the four block slots
// The unique id of the simulated part, as the factory left it.
constexpr uint8_t kPartUid[kOtpUidSize] = {0x31, 0x00, 0x3A, 0x00, 0x13, 0x51, 0x34, 0x36, 0x30, 0x33, 0x38, 0x36};

std::mutex otp_lock;
std::array<uint8_t, kOtpImageSize> image;
std::string* file = new std::string;

void blank() {
    image.fill(kErased);
    std::memcpy(image.data() + (kOtpUidAddress - kOtpBaseAddress), kPartUid, kOtpUidSize);
}

void load(const uint8_t* data, size_t size) {
    blank();
    if (size > 0) std::memcpy(image.data(), data, size < image.size() ? size : image.size());
}

void save() {
    if (file->empty()) return;
    // Writing under another name and renaming means a run stopped in the middle of the write
    // leaves the old file whole.
    const std::string temporary = *file + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(image.data(), 1, image.size(), out);
    std::fclose(out);
    std::rename(temporary.c_str(), file->c_str());
}

struct Init {
    Init() { blank(); }
} init;

}  // namespace

void otp_set_file(const std::string& path) {
    std::lock_guard<std::mutex> guard(otp_lock);
    *file = path;
    std::array<uint8_t, kOtpImageSize> content{};
    size_t size = 0;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        size = std::fread(content.data(), 1, content.size(), in);
        std::fclose(in);
    }
    load(content.data(), size);
}

void otp_set_image(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(otp_lock);
    file->clear();
    if (data == nullptr) size = 0;
    load(data, size);
}

void otp_read(uint32_t address, uint8_t* out, size_t size) {
    std::lock_guard<std::mutex> guard(otp_lock);
    for (size_t i = 0; i < size; ++i) {
        // Widened to 64 bits so that an address near the top of the range cannot wrap.
        const uint64_t at = uint64_t{address} + i;
        out[i] = at >= kOtpBaseAddress && at < kOtpBaseAddress + kOtpImageSize ? image[at - kOtpBaseAddress] : kErased;
    }
}

bool otp_program(uint32_t address, const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(otp_lock);
    if (address < kOtpBaseAddress || uint64_t{address} + size > kProgrammableEnd) return false;
    const size_t offset = address - kOtpBaseAddress;
    // All target bytes are checked before the first is written, so a refusal changes nothing.
    // Programming 0xFF leaves a byte erased and open to later programming.
    for (size_t i = 0; i < size; ++i) {
        if (image[offset + i] != kErased) return false;
    }
    std::memcpy(image.data() + offset, data, size);
    save();
    return true;
}
