// Run-length codec. The decoder takes its input from files and the network, so every run is
// bounded by both the source and the destination before a byte is copied.
#include "toolbox/rle.h"

#include <cstring>

#include "dexi/core/check.h"

namespace {

struct Blocks {
    const uint8_t* data;
    size_t size;   // bytes per block
    size_t count;  // whole blocks

    const uint8_t* at(size_t index) const { return data + index * size; }
    bool equal(size_t a, size_t b) const { return std::memcmp(at(a), at(b), size) == 0; }
};

size_t repeat_length(const Blocks& blocks, size_t start) {
    size_t count = 1;
    while (start + count < blocks.count && count < kRleCountMax && blocks.equal(start, start + count)) {
        ++count;
    }
    return count;
}

// Blocks worth sending verbatim from `start`: short runs of equal blocks stay inside the stretch,
// while four or more equal pairs in a row end it so that they can become a repeat run.
size_t literal_length(const Blocks& blocks, size_t start) {
    constexpr size_t kEqualPairsMax = 3;
    size_t literal = 0;
    size_t pending_equal = 0;
    for (size_t index = start; index < blocks.count && literal < kRleCountMax; ++index) {
        const bool last = index + 1 == blocks.count;
        if (!last && blocks.equal(index, index + 1)) {
            if (++pending_equal > kEqualPairsMax) break;
            continue;
        }
        literal += pending_equal + 1;
        pending_equal = 0;
    }
    return literal < kRleCountMax ? literal : kRleCountMax;
}

}  // namespace

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t blk_size, size_t* result_len) {
    dexi_check(src || src_len == 0);
    dexi_check(dest || dest_len == 0);
    dexi_check(blk_size > 0);
    dexi_check(result_len);
    *result_len = 0;
    size_t in = 0;
    size_t out = 0;
    while (in < src_len) {
        const uint8_t control = src[in++];
        const size_t count = control & kRleCountMax;
        const size_t produced = count * blk_size;
        if (produced > dest_len - out) return false;
        if (control & kRleLiteralFlag) {
            if (produced > src_len - in) return false;
            std::memcpy(dest + out, src + in, produced);
            in += produced;
        } else {
            if (blk_size > src_len - in) return false;
            if (blk_size == 1) {
                std::memset(dest + out, src[in], count);
            } else {
                for (size_t i = 0; i < count; ++i) std::memcpy(dest + out + i * blk_size, src + in, blk_size);
            }
            in += blk_size;
        }
        out += produced;
    }
    *result_len = out;
    return true;
}

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t blk_size, size_t* result_len) {
    dexi_check(src || src_len == 0);
    dexi_check(dest);
    dexi_check(blk_size > 0);
    dexi_check(result_len);
    dexi_check(dest_len > src_len);
    *result_len = 0;
    const Blocks blocks{src, blk_size, src_len / blk_size};
    size_t out = 0;
    size_t index = 0;
    while (index < blocks.count) {
        const size_t repeat = repeat_length(blocks, index);
        const bool is_repeat = repeat >= kRleRepeatMin;
        const size_t count = is_repeat ? repeat : literal_length(blocks, index);
        const size_t payload = is_repeat ? blk_size : count * blk_size;
        if (out + 1 + payload >= dest_len) return false;
        dest[out++] = static_cast<uint8_t>(is_repeat ? count : (count | kRleLiteralFlag));
        std::memcpy(dest + out, blocks.at(index), payload);
        out += payload;
        index += count;
    }
    *result_len = out;
    return true;
}
