// Heatshrink decoder. Bits are gathered into a small accumulator one input byte at a time, so an
// item split across two sinks simply waits in the accumulator; nothing is read twice.
#include <cstdlib>
#include <cstring>

#include "archive/heatshrink.h"
#include "dexi/core/check.h"

namespace {

// Turns a heatshrink bit stream back into bytes with a small state machine. Sink copies compressed
// bytes into the input buffer; poll runs step until the caller's room is filled or the buffered
// bits run out. Step gets its bits from take_bits and passes output through emit, which also
// records it in the window that later back-references read. All progress lives in the decoder
// struct, so decoding can stop in the middle of an item and go on at the next poll. Callers
// alternate sink and poll, and reset before starting another stream.
enum class State : uint8_t { Tag, Literal, Index, Count, Copy };

}  // namespace

struct HeatshrinkDecoder {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    uint16_t input_size;
    uint16_t input_used;   // bytes buffered
    uint16_t input_index;  // next byte to take
    State state;
    // Only the low bit_count bits are unread; older ones above them are masked off when a value is
    // taken. At most 15 bits are asked for at once, so no more than 14 + 8 = 22 are pending.
    uint32_t bits;
    uint8_t bit_count;
    uint16_t index;        // back-reference distance
    uint16_t copy_left;    // bytes of the back-reference still to produce
    // Runs on without wrapping at the window size; users mask it, which works because that size is
    // a power of two.
    uint32_t head;         // next write position in the window
    uint8_t* input;
    uint8_t* window;
};

namespace {

// False when fewer than `count` bits can be gathered from the buffered input.
bool take_bits(HeatshrinkDecoder* decoder, uint8_t count, uint16_t* value) {
    // With 1 bit pending and 8 wanted, one byte makes 9; the oldest 8 are returned and 1 stays. On
    // a shortage the bits gathered so far are kept and the state does not change, so the same
    // request is repeated later.
    while (decoder->bit_count < count) {
        if (decoder->input_index == decoder->input_used) return false;
        decoder->bits = (decoder->bits << 8) | decoder->input[decoder->input_index++];
        decoder->bit_count += 8;
    }
    decoder->bit_count -= count;
    *value = static_cast<uint16_t>((decoder->bits >> decoder->bit_count) & ((1u << count) - 1));
    return true;
}

void emit(HeatshrinkDecoder* decoder, uint8_t byte, uint8_t* out, size_t* produced) {
    const uint32_t mask = (1u << decoder->window_sz2) - 1;
    decoder->window[decoder->head & mask] = byte;
    decoder->head++;
    out[(*produced)++] = byte;
}

// One step of the state machine; false when it needs more input.
bool step(HeatshrinkDecoder* decoder, uint8_t* out, size_t size, size_t* produced) {
    uint16_t value = 0;
    switch (decoder->state) {
        case State::Tag:
            if (!take_bits(decoder, 1, &value)) return false;
            decoder->state = value ? State::Literal : State::Index;
            return true;
        case State::Literal:
            if (!take_bits(decoder, 8, &value)) return false;
            // No room check is needed here: poll calls step only while at least one output byte is
            // free.
            emit(decoder, static_cast<uint8_t>(value), out, produced);
            decoder->state = State::Tag;
            return true;
        case State::Index:
            if (!take_bits(decoder, decoder->window_sz2, &value)) return false;
            // The stream holds the distance less one, so 0 means the byte just produced.
            decoder->index = static_cast<uint16_t>(value + 1);
            decoder->state = State::Count;
            return true;
        case State::Count:
            if (!take_bits(decoder, decoder->lookahead_sz2, &value)) return false;
            decoder->copy_left = static_cast<uint16_t>(value + 1);
            decoder->state = State::Copy;
            return true;
        case State::Copy: {
            const uint32_t mask = (1u << decoder->window_sz2) - 1;
            while (decoder->copy_left > 0 && *produced < size) {
                // Reading and emitting one byte at a time lets a copy overlap itself: distance 1
                // with count 4 repeats the last byte four times. At a distance of the full window,
                // the oldest byte is read just before emit overwrites it.
                emit(decoder, decoder->window[(decoder->head - decoder->index) & mask], out, produced);
                decoder->copy_left--;
            }
            // When the output fills first, the state stays Copy and the next poll resumes with the
            // remaining copy_left.
            if (decoder->copy_left == 0) decoder->state = State::Tag;
            return true;
        }
    }
    return false;
}

}  // namespace

HeatshrinkDecoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if (input_buffer_size == 0 || window_sz2 < kHeatshrinkMinWindowSz2 || window_sz2 > kHeatshrinkMaxWindowSz2 ||
        lookahead_sz2 < kHeatshrinkMinLookaheadSz2 || lookahead_sz2 >= window_sz2) {
        return nullptr;
    }
    auto* decoder = static_cast<HeatshrinkDecoder*>(calloc(1, sizeof(HeatshrinkDecoder)));
    decoder->window_sz2 = window_sz2;
    decoder->lookahead_sz2 = lookahead_sz2;
    decoder->input_size = input_buffer_size;
    decoder->input = static_cast<uint8_t*>(malloc(input_buffer_size));
    decoder->window = static_cast<uint8_t*>(malloc(size_t{1} << window_sz2));
    // The window comes from malloc, so this reset is what gives it the zeros the format starts
    // from.
    heatshrink_decoder_reset(decoder);
    return decoder;
}

void heatshrink_decoder_free(HeatshrinkDecoder* decoder) {
    dexi_check(decoder);
    free(decoder->input);
    free(decoder->window);
    free(decoder);
}

void heatshrink_decoder_reset(HeatshrinkDecoder* decoder) {
    dexi_check(decoder);
    decoder->input_used = decoder->input_index = 0;
    decoder->state = State::Tag;
    decoder->bits = 0;
    decoder->bit_count = 0;
    decoder->index = decoder->copy_left = 0;
    decoder->head = 0;
    memset(decoder->window, 0, size_t{1} << decoder->window_sz2);
}

HeatshrinkSinkResult heatshrink_decoder_sink(HeatshrinkDecoder* decoder, const uint8_t* data, size_t size,
                                             size_t* taken) {
    dexi_check(decoder && data && taken);
    // Space is reclaimed only once every buffered byte is taken. Until then the used part is not
    // moved down, so a partly read buffer can still report full.
    if (decoder->input_index == decoder->input_used) decoder->input_index = decoder->input_used = 0;
    const size_t room = decoder->input_size - decoder->input_used;
    if (room == 0) {
        *taken = 0;
        return HeatshrinkSinkFull;
    }
    *taken = size < room ? size : room;
    memcpy(decoder->input + decoder->input_used, data, *taken);
    decoder->input_used = static_cast<uint16_t>(decoder->input_used + *taken);
    return HeatshrinkSinkOk;
}

HeatshrinkPollResult heatshrink_decoder_poll(HeatshrinkDecoder* decoder, uint8_t* out, size_t size,
                                             size_t* produced) {
    dexi_check(decoder && out && produced);
    *produced = 0;
    // Bytes may have been produced even when the result is Empty. Output that fills exactly as the
    // input ends gives More, and the next call gives Empty with 0 bytes.
    while (*produced < size) {
        if (!step(decoder, out, size, produced)) return HeatshrinkPollEmpty;
    }
    return HeatshrinkPollMore;
}

bool heatshrink_decoder_is_drained(const HeatshrinkDecoder* decoder) {
    dexi_check(decoder);
    // Leftover bits and the other states do not count. Zero padding in the last byte can read as a
    // tag and leave the state at Index, but its 7 bits at most cannot complete a reference, which
    // takes at least 1 + 4 + 3 = 8.
    return decoder->input_index == decoder->input_used && decoder->state != State::Copy;
}
