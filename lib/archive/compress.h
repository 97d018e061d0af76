// Pull decoders for compressed streams (gzip through zlib, heatshrink) behind one operation table:
// the caller asks for bytes and the decoder reads compressed input through its callback as
// needed.
#pragma once

#include <cstddef>
#include <cstdint>

enum CompressType : uint8_t {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
};

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Bytes read, 0 at the end of the input, negative on error.
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// The heatshrink stream header: the first bytes of a heatshrink-compressed file.
constexpr size_t kHeatshrinkStreamHeaderSize = 7;
constexpr uint32_t kHeatshrinkStreamMagic = 0x53445348;  // "HSDS"
constexpr size_t kGzipInputBufferSize = 8192;

#ifdef __cplusplus
extern "C" {
#endif

// `config` is a CompressConfigHeatshrink for heatshrink and ignored for gzip. Null when the
// decoder cannot start (zlib's initialisation, or window sizes heatshrink does not allow).
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);
// True only when all `size` bytes were produced.
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
// Forward only: a position before the current one is misuse.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
// Back to the state before the first byte; the caller repositions the input.
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
