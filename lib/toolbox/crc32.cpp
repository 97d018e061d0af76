// CRC-32 of a buffer, four bits at a time: a 16-entry table keeps the flash cost small.
#include "toolbox/crc32.h"

#include "dexi/core/check.h"

namespace {

constexpr uint32_t kCrc32Nibble[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C,
};

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    dexi_check(buffer || size == 0);
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        crc = kCrc32Nibble[crc & 0x0F] ^ (crc >> 4);
        crc = kCrc32Nibble[crc & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}
