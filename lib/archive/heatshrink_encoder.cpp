// Heatshrink encoder for tests and tools: a greedy longest match over the whole window. Matches
// may overlap the bytes they produce (distance below length), which the decoder copies byte by
// byte.
#include <cstdlib>
#include <cstring>

#include "archive/heatshrink.h"
#include "dexi/core/check.h"

namespace {

struct BitWriter {
    uint8_t* data;
    size_t capacity;
    size_t size;
    uint8_t bit_index;  // bits used in the last byte, 0 when it is full

    void put(uint32_t value, uint8_t count) {
        for (int bit = count - 1; bit >= 0; --bit) {
            if (bit_index == 0) {
                if (size == capacity) {
                    capacity = capacity * 2 + 16;
                    data = static_cast<uint8_t*>(realloc(data, capacity));
                }
                data[size++] = 0;
            }
            if ((value >> bit) & 1u) data[size - 1] |= static_cast<uint8_t>(0x80u >> bit_index);
            bit_index = static_cast<uint8_t>((bit_index + 1) % 8);
        }
    }
};

}  // namespace

uint8_t* heatshrink_encode(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2,
                           size_t* out_size) {
    dexi_check(out_size);
    dexi_check(data || size == 0);
    dexi_check(window_sz2 >= kHeatshrinkMinWindowSz2 && window_sz2 <= kHeatshrinkMaxWindowSz2);
    dexi_check(lookahead_sz2 >= kHeatshrinkMinLookaheadSz2 && lookahead_sz2 < window_sz2);
    const size_t window = size_t{1} << window_sz2;
    const size_t max_length = size_t{1} << lookahead_sz2;
    // A back-reference pays off only when it replaces more bits than it costs.
    const size_t reference_bits = 1 + window_sz2 + lookahead_sz2;
    BitWriter out{nullptr, 0, 0, 0};
    size_t position = 0;
    while (position < size) {
        size_t best_length = 0;
        size_t best_distance = 0;
        const size_t limit = size - position < max_length ? size - position : max_length;
        const size_t furthest = position < window ? position : window;
        for (size_t distance = 1; distance <= furthest && best_length < limit; ++distance) {
            size_t length = 0;
            while (length < limit && data[position - distance + length] == data[position + length]) ++length;
            if (length > best_length) {
                best_length = length;
                best_distance = distance;
            }
        }
        if (best_length * 9 > reference_bits) {
            out.put(0, 1);
            out.put(static_cast<uint32_t>(best_distance - 1), window_sz2);
            out.put(static_cast<uint32_t>(best_length - 1), lookahead_sz2);
            position += best_length;
        } else {
            out.put(1, 1);
            out.put(data[position], 8);
            position += 1;
        }
    }
    *out_size = out.size;
    if (out.data == nullptr) out.data = static_cast<uint8_t*>(malloc(1));
    return out.data;
}
