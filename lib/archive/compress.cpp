// Stream decoders. One operation table per type, indexed by CompressType. Both decoders end a
// read with failure, never a loop, when the input ends before the output is complete.
#include "archive/compress.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "archive/heatshrink.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"

namespace {

constexpr char kTag[] = "Compress";
// Size of the scratch buffer for gzip seeks; heatshrink seeks use their input buffer size instead.
constexpr size_t kSeekPiece = 1024;
constexpr int kGzipWindowBits = 31;  // 15-bit window, gzip wrapper only

// What each decoder supplies. `read` succeeds only if it delivers the full size, and positions in
// `seek` and `tell` count decompressed bytes, not input bytes.
typedef struct {
    void (*free)(CompressStreamDecoder* decoder);
    bool (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
} CompressStreamDecoderOps;

}  // namespace

// State for one stream. Only the group that belongs to the chosen type is used, while the input
// buffer and the callback serve both. Compressed bytes go from `read_cb` into `decode_buffer`,
// then through the codec into the caller's output.
struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    struct {
        HeatshrinkDecoder* decoder;
        size_t stream_position;
        bool input_ended;
    } heatshrink;
    struct {
        z_stream stream;
        bool is_eof;
    } gzip;
    size_t decode_buffer_size;
    // For gzip this mirrors zlib's count of unread bytes, which may lie anywhere in the buffer.
    // For heatshrink the waiting bytes start at the front, and this is also the offset where new
    // input is appended.
    size_t decode_buffer_position;  // bytes waiting in decode_buffer
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// Reads and discards up to `position` in pieces (both decoders only go forward).
bool skip_to(CompressStreamDecoder* decoder, size_t position, size_t piece_size) {
    const size_t current = decoder->ops->tell(decoder);
    // Decoded output cannot be taken back, so going to an earlier position needs a reset first.
    dexi_check(position >= current);
    uint8_t* piece = static_cast<uint8_t*>(malloc(piece_size));
    // The last piece may be short: going from 100 to 2600 with pieces of 1024 reads 1024, 1024 and
    // 452 bytes.
    size_t left = position - current;
    bool ok = true;
    while (left > 0 && ok) {
        const size_t step = left < piece_size ? left : piece_size;
        // Discarded bytes take the ordinary read path, which keeps the position right without
        // extra bookkeeping. A failure part way leaves the stream wherever that read stopped.
        ok = decoder->ops->read(decoder, piece, step);
        left -= step;
    }
    free(piece);
    return ok;
}

// ---- gzip ----------------------------------------------------------------------------------------

// zlib's state lives on the caller's heap (the device heap for firmware threads).
voidpf gz_alloc_state(voidpf, uInt items, uInt size) { return calloc(items, size); }
void gz_free_state(voidpf, voidpf address) { free(address); }

bool gz_init(CompressStreamDecoder* decoder) {
    // Clearing also drops any unread input left from before a reset. The allocator fields must be
    // set before inflateInit2, which allocates through them.
    memset(&decoder->gzip.stream, 0, sizeof(decoder->gzip.stream));
    decoder->gzip.stream.zalloc = gz_alloc_state;
    decoder->gzip.stream.zfree = gz_free_state;
    const int result = inflateInit2(&decoder->gzip.stream, kGzipWindowBits);
    if (result != Z_OK) {
        DEXI_LOG_E(kTag, "inflateInit2 returned %d", result);
        return false;
    }
    return true;
}

void gz_free(CompressStreamDecoder* decoder) { inflateEnd(&decoder->gzip.stream); }

bool gz_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    z_stream* stream = &decoder->gzip.stream;
    stream->next_out = out;
    stream->avail_out = static_cast<uInt>(size);
    while (stream->avail_out > 0) {
        // Refills only once zlib has used up the previous input, because each read overwrites the
        // buffer from its start.
        if (stream->avail_in == 0 && !decoder->gzip.is_eof) {
            const int32_t read = decoder->read_cb(decoder->read_context, decoder->decode_buffer, decoder->decode_buffer_size);
            if (read < 0) return false;
            // The end is remembered so the source is not asked again. inflate still runs with no
            // input, as it may be holding output that did not fit earlier.
            if (read == 0) decoder->gzip.is_eof = true;
            stream->next_in = decoder->decode_buffer;
            stream->avail_in = static_cast<uInt>(read);
        }
        const int result = inflate(stream, Z_NO_FLUSH);
        decoder->decode_buffer_position = stream->avail_in;
        // Reaching the end of the gzip stream is not a failure in itself: the final return
        // succeeds if the output was filled by then and fails if bytes are missing.
        if (result == Z_STREAM_END) break;
        // zlib reports Z_BUF_ERROR when it can make no progress. With the input exhausted this
        // means a truncated stream, so the loop ends and the unfilled output makes the read fail.
        if (result == Z_BUF_ERROR && decoder->gzip.is_eof && stream->avail_in == 0) break;
        if (result != Z_OK) {
            DEXI_LOG_E(kTag, "gz_read: inflate returned %d (%s)", result, stream->msg ? stream->msg : "");
            return false;
        }
    }
    return stream->avail_out == 0;
}

bool gz_seek(CompressStreamDecoder* decoder, size_t position) {
    if (!skip_to(decoder, position, kSeekPiece)) {
        DEXI_LOG_E(kTag, "gz_read error");
        return false;
    }
    return true;
}

// zlib keeps the running total itself and inflateInit2 sets it to zero, so gzip needs no counter
// of its own. Bytes produced by a failed read are counted too.
size_t gz_tell(CompressStreamDecoder* decoder) { return decoder->gzip.stream.total_out; }

bool gz_reset(CompressStreamDecoder* decoder) {
    decoder->gzip.is_eof = false;
    decoder->decode_buffer_position = 0;
    // Must come before gz_init, which clears the stream and with it the only pointer to zlib's
    // allocated state.
    inflateEnd(&decoder->gzip.stream);
    return gz_init(decoder);
}

// ---- heatshrink ----------------------------------------------------------------------------------

void hs_free(CompressStreamDecoder* decoder) { heatshrink_decoder_free(decoder->heatshrink.decoder); }

// Moves buffered input into the decoder; the unaccepted rest moves to the front of the buffer.
void hs_feed(CompressStreamDecoder* decoder) {
    size_t offset = 0;
    while (offset < decoder->decode_buffer_position) {
        size_t taken = 0;
        heatshrink_decoder_sink(decoder->heatshrink.decoder, decoder->decode_buffer + offset,
                                decoder->decode_buffer_position - offset, &taken);
        // Nothing taken means the decoder is full until some output is polled, so the rest waits
        // for the next call.
        if (taken == 0) break;
        offset += taken;
    }
    // The two ranges may overlap, hence memmove. With 10 bytes waiting and 6 accepted, the last 4
    // move to the front and the count becomes 4.
    memmove(decoder->decode_buffer, decoder->decode_buffer + offset, decoder->decode_buffer_position - offset);
    decoder->decode_buffer_position -= offset;
}

// Reads from the source into the free part of the input buffer; false on a read error.
bool hs_fill(CompressStreamDecoder* decoder) {
    // Short reads are fine: the loop goes on until the buffer is full or the source returns 0.
    while (!decoder->heatshrink.input_ended && decoder->decode_buffer_position < decoder->decode_buffer_size) {
        const int32_t read = decoder->read_cb(decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position,
                                              decoder->decode_buffer_size - decoder->decode_buffer_position);
        if (read < 0) return false;
        if (read == 0) decoder->heatshrink.input_ended = true;
        decoder->decode_buffer_position += static_cast<size_t>(read);
    }
    return true;
}

// Alternates between polling output and feeding input. Polling comes first because output may be
// left over from an earlier call.
bool hs_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t produced = 0;
        const HeatshrinkPollResult polled =
            heatshrink_decoder_poll(decoder->heatshrink.decoder, out + done, size - done, &produced);
        done += produced;
        if (done == size) break;
        // The decoder still has output to give, so that is taken before more input is offered.
        if (polled == HeatshrinkPollMore) continue;
        if (!hs_fill(decoder)) return false;
        hs_feed(decoder);
        // Gives up only when nothing can follow: this round produced no bytes, the source has
        // ended, no input is waiting and the decoder is drained. If the round did produce
        // something, the loop polls once more before deciding.
        if (produced == 0 && decoder->heatshrink.input_ended && decoder->decode_buffer_position == 0 &&
            heatshrink_decoder_is_drained(decoder->heatshrink.decoder)) {
            return false;
        }
    }
    // Advanced only on success, so after a failed read the reported position stays put even though
    // some output was already consumed.
    decoder->heatshrink.stream_position += size;
    return true;
}

bool hs_seek(CompressStreamDecoder* decoder, size_t position) {
    return skip_to(decoder, position, decoder->decode_buffer_size);
}

size_t hs_tell(CompressStreamDecoder* decoder) { return decoder->heatshrink.stream_position; }

bool hs_reset(CompressStreamDecoder* decoder) {
    // Reuses the allocated decoder, so unlike the gzip reset this one has no step that can fail.
    heatshrink_decoder_reset(decoder->heatshrink.decoder);
    decoder->heatshrink.stream_position = 0;
    decoder->heatshrink.input_ended = false;
    decoder->decode_buffer_position = 0;
    return true;
}

// Rows follow the CompressType values, heatshrink at 0 and gzip at 1, and columns follow the field
// order of the operations struct. A new type needs its row at the matching index.
constexpr CompressStreamDecoderOps kOps[] = {
    {hs_free, hs_read, hs_seek, hs_tell, hs_reset},
    {gz_free, gz_read, gz_seek, gz_tell, gz_reset},
};

}  // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback read_cb, void* read_context) {
    // The type indexes the table below, so other values must be stopped here.
    dexi_check(type == CompressTypeHeatshrink || type == CompressTypeGzip);
    dexi_check(read_cb);
    auto* decoder = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    decoder->ops = &kOps[type];
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    bool started = false;
    if (type == CompressTypeGzip) {
        decoder->decode_buffer_size = kGzipInputBufferSize;
        started = gz_init(decoder);
    } else {
        dexi_check(config);
        const auto* hs = static_cast<const CompressConfigHeatshrink*>(config);
        decoder->decode_buffer_size = hs->input_buffer_sz;
        decoder->heatshrink.decoder = heatshrink_decoder_alloc(hs->input_buffer_sz, static_cast<uint8_t>(hs->window_sz2),
                                                               static_cast<uint8_t>(hs->lookahead_sz2));
        // The casts above keep only the low 8 bits, so a window of 264 would reach the decoder as
        // 8 and could be accepted. Testing the original values rejects it, and the decoder just
        // allocated is then freed.
        started = decoder->heatshrink.decoder != nullptr && hs->window_sz2 <= 0xFF && hs->lookahead_sz2 <= 0xFF;
        if (!started && decoder->heatshrink.decoder) heatshrink_decoder_free(decoder->heatshrink.decoder);
    }
    if (!started) {
        // The input buffer is allocated only after a successful start, so the struct is all that
        // remains to free here.
        free(decoder);
        return nullptr;
    }
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(decoder->decode_buffer_size));
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    dexi_check(decoder);
    // The codec's own state goes first, since it is reached through the struct freed last.
    decoder->ops->free(decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    dexi_check(decoder);
    dexi_check(out);
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    dexi_check(decoder);
    // Seeking decodes everything in between, so its cost grows with the distance, and it fails if
    // the stream ends before the position.
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    dexi_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    dexi_check(decoder);
    // After a reset the next read takes input from the callback again, with nothing kept from the
    // old buffer.
    return decoder->ops->reset(decoder);
}
