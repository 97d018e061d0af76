// Run-length coding over blocks of `blk_size` bytes (animation frames, screen images). A coded
// stream is a sequence of runs, each led by a control byte: bit 7 set is a literal run of the low 7
// bits' count of blocks that follow verbatim; bit 7 clear is a repeat run of that count, followed
// by the one block to repeat.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kRleLiteralFlag = 0x80;
constexpr uint8_t kRleCountMax = 127;
// Shorter repeats are cheaper as part of a literal run.
constexpr uint8_t kRleRepeatMin = 3;

#ifdef __cplusplus
extern "C" {
#endif

// Decodes the whole of `src` into `dest`. False (and `result_len` 0) for a run that runs past the
// end of either buffer; on success `result_len` is the number of bytes written.
bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t blk_size, size_t* result_len);

// Codes the whole blocks of `src`; a trailing part shorter than a block is not coded. `dest_len`
// must exceed `src_len` (a failed check otherwise). False (and `result_len` 0) when the coded
// stream would reach `dest_len`.
bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t blk_size, size_t* result_len);

#ifdef __cplusplus
}
#endif
