// Heatshrink streams: LZSS with a window of 2^window_sz2 bytes and back-references of up to
// 2^lookahead_sz2 bytes. The bit stream is read most significant bit first; each item is a tag
// bit, then either 1 + a literal byte, or 0 + (index - 1) in window_sz2 bits and (count - 1) in
// lookahead_sz2 bits. The window starts out as zeros.
//
// The decoder is pull-driven: sink buffers compressed bytes, poll produces output into whatever
// room the caller has, so neither side needs the whole stream in memory.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kHeatshrinkMinWindowSz2 = 4;
constexpr uint8_t kHeatshrinkMaxWindowSz2 = 15;
constexpr uint8_t kHeatshrinkMinLookaheadSz2 = 3;

typedef struct HeatshrinkDecoder HeatshrinkDecoder;

enum HeatshrinkSinkResult : uint8_t {
    HeatshrinkSinkOk = 0,
    HeatshrinkSinkFull = 1,  // the input buffer has no room: poll first
};

enum HeatshrinkPollResult : uint8_t {
    HeatshrinkPollEmpty = 0,  // all buffered input is used up
    HeatshrinkPollMore = 1,   // the output was filled and more is pending
};

#ifdef __cplusplus
extern "C" {
#endif

// Null for sizes the format does not allow (lookahead must be below the window).
HeatshrinkDecoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(HeatshrinkDecoder* decoder);
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);
// Takes as many of the `size` bytes as fit; `*taken` tells how many.
HeatshrinkSinkResult heatshrink_decoder_sink(HeatshrinkDecoder* decoder, const uint8_t* data, size_t size,
                                             size_t* taken);
HeatshrinkPollResult heatshrink_decoder_poll(HeatshrinkDecoder* decoder, uint8_t* out, size_t size,
                                             size_t* produced);
// True when nothing is buffered and no back-reference is half copied.
bool heatshrink_decoder_is_drained(const HeatshrinkDecoder* decoder);

// Compresses `size` bytes into a heap block (host or device heap, whichever the caller uses) that
// the caller frees; `*out_size` is its length. For tests and tools: it searches the window
// exhaustively.
uint8_t* heatshrink_encode(const uint8_t* data, size_t size, uint8_t window_sz2, uint8_t lookahead_sz2,
                           size_t* out_size);

#ifdef __cplusplus
}
#endif
