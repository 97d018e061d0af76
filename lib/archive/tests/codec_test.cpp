// The stream decoders on their own: heatshrink streams by hand and from our encoder, gzip from
// zlib, read in odd pieces, sought forward, reset, and cut short.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/compress.h"
#include "archive/heatshrink.h"

namespace {

// Feeds compressed bytes from memory to the stream decoders and compares what comes out with the
// original data. Memory and memory_source stand in for a file, the heatshrink and gzip helpers
// produce the input from sample, and decoder_over joins a source to a decoder. The tests then read
// through read_all or by direct calls, covering piece sizes, seeking, reset and bad input. A
// Memory has to outlive the decoder built on it, because the decoder is given its address.
struct Memory {
    std::vector<uint8_t> data;
    size_t position = 0;
};

int32_t memory_source(void* context, uint8_t* buffer, size_t size) {
    auto* memory = static_cast<Memory*>(context);
    // Hands out what is left, which may be less than asked for; 0 marks the end of the data.
    const size_t count = std::min(size, memory->data.size() - memory->position);
    // Also keeps memcpy away from the data pointer of an empty vector, which may be null; the cut
    // at 0 below gets here.
    if (count == 0) return 0;
    memcpy(buffer, memory->data.data() + memory->position, count);
    memory->position += count;
    return static_cast<int32_t>(count);
}

std::vector<uint8_t> sample(size_t size, unsigned seed) {
    // Text-like data: repeats for the back-references, noise for the literals.
    std::mt19937 random(seed);
    std::vector<uint8_t> data;
    const std::string words[] = {"storage ", "archive ", "tar ", "\n", "0123456789", "heatshrink "};
    while (data.size() < size) {
        // About one item in five is a random byte and the others are whole words. The fixed seed
        // gives the same data on every run.
        if (random() % 5 == 0) {
            data.push_back(static_cast<uint8_t>(random()));
        } else {
            const std::string& word = words[random() % std::size(words)];
            data.insert(data.end(), word.begin(), word.end());
        }
    }
    // The last word may run past the requested size, so the excess is cut off.
    data.resize(size);
    return data;
}

std::vector<uint8_t> heatshrink(const std::vector<uint8_t>& data, uint8_t window, uint8_t lookahead) {
    size_t size = 0;
    uint8_t* encoded = heatshrink_encode(data.data(), data.size(), window, lookahead, &size);
    std::vector<uint8_t> out(encoded, encoded + size);
    // The encoder returns a heap block that the caller frees; it is copied into the vector first.
    free(encoded);
    return out;
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& data) {
    z_stream stream{};
    // Window bits of 31 are 15 for a 32 KiB window plus 16, which asks zlib for a gzip header and
    // trailer.
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound allows for the worst case, so a single deflate call with Z_FINISH can complete
    // the stream.
    std::vector<uint8_t> out(deflateBound(&stream, data.size()) + 64);
    stream.next_in = const_cast<uint8_t*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The default window 8 and look-ahead 4 match the heatshrink(data, 8, 4) calls in the tests; a
// decoder needs the same values as the encoder.
CompressStreamDecoder* decoder_over(Memory* memory, CompressType type, uint16_t window = 8, uint16_t lookahead = 4,
                                    uint16_t input_buffer = 64) {
    const CompressConfigHeatshrink config = {window, lookahead, input_buffer};
    return compress_stream_decoder_alloc(type, &config, memory_source, memory);
}

// Reads everything in pieces of the given sizes, round robin.
std::vector<uint8_t> read_all(CompressStreamDecoder* decoder, size_t total, const std::vector<size_t>& pieces) {
    std::vector<uint8_t> out(total);
    size_t done = 0;
    for (size_t i = 0; done < total; ++i) {
        const size_t step = std::min(pieces[i % pieces.size()], total - done);
        EXPECT_TRUE(compress_stream_decoder_read(decoder, out.data() + done, step)) << "at " << done;
        // Stops at the first failed read, so one fault does not repeat for each remaining piece.
        if (testing::Test::HasFailure()) break;
        done += step;
    }
    return out;
}

TEST(Heatshrink, AHandWrittenStreamDecodesLiteralsAndOverlappingReferences) {
    // Window 2^4, look-ahead 2^3: literal 'a' (1 01100001), then distance 1, count 3 (0 0000 010),
    // padded with zeros: "aaaa".
    Memory memory{{0xB0, 0x81, 0x00}};
    // Distance and count are stored less one: 0000 means 1 and 010 means 3. The reference copies
    // bytes it has only just produced. The items take 9 + 8 = 17 bits, leaving 7 zero bits in the
    // third byte, one too few for another reference.
    CompressStreamDecoder* decoder = decoder_over(&memory, CompressTypeHeatshrink, 4, 3, 16);
    ASSERT_NE(decoder, nullptr);
    uint8_t out[5] = {};
    EXPECT_TRUE(compress_stream_decoder_read(decoder, out, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "aaaa");
    // The padding bits hold no item: asking for more fails at once.
    EXPECT_FALSE(compress_stream_decoder_read(decoder, out, 1));
    compress_stream_decoder_free(decoder);
}

TEST(Heatshrink, RoundTripsOverWindowSizesAndPieceSizes) {
    struct Case {
        uint8_t window, lookahead;
        uint16_t input_buffer;
        std::vector<size_t> pieces;
    };
    // Each row is window, look-ahead, input buffer and read sizes. The third refills its input one
    // byte at a time, and the last uses a look-ahead just below its window.
    const Case cases[] = {
        {8, 4, 64, {1, 7, 300}}, {10, 5, 16384, {16384}}, {4, 3, 1, {3}}, {13, 12, 100, {512, 1}},
    };
    const std::vector<uint8_t> data = sample(20000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << int(c.window) << " lookahead " << int(c.lookahead));
        Memory memory{heatshrink(data, c.window, c.lookahead)};
        // Shows that back-references are really in use: literals alone cost 9 bits each, so 20000
        // bytes would grow to 22500.
        EXPECT_LT(memory.data.size(), data.size());
        CompressStreamDecoder* decoder = decoder_over(&memory, CompressTypeHeatshrink, c.window, c.lookahead, c.input_buffer);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(read_all(decoder, data.size(), c.pieces), data);
        EXPECT_EQ(compress_stream_decoder_tell(decoder), data.size());
        compress_stream_decoder_free(decoder);
    }
}

TEST(Heatshrink, WindowSizesTheFormatDoesNotAllowGiveNoDecoder) {
    Memory memory;
    // Heatshrink takes windows of 4 to 15 bits and a look-ahead of at least 3 that is smaller than
    // the window. The pairs are a window too small, one too large, a look-ahead equal to the
    // window, and one too short.
    for (auto [window, lookahead] : {std::pair{3, 2}, std::pair{16, 4}, std::pair{8, 8}, std::pair{8, 2}}) {
        EXPECT_EQ(decoder_over(&memory, CompressTypeHeatshrink, window, lookahead), nullptr) << window << "/" << lookahead;
    }
}

TEST(CompressStreamDecoder, SeekGoesForwardAndResetStartsAgain) {
    const std::vector<uint8_t> data = sample(50000, 2);
    for (CompressType type : {CompressTypeHeatshrink, CompressTypeGzip}) {
        SCOPED_TRACE(type == CompressTypeGzip ? "gzip" : "heatshrink");
        Memory memory{type == CompressTypeGzip ? gzip(data) : heatshrink(data, 8, 4)};
        CompressStreamDecoder* decoder = decoder_over(&memory, type);
        ASSERT_NE(decoder, nullptr);
        uint8_t out[100];
        // There is no way to jump within compressed data, so the 30000 bytes before the target
        // have to be decoded on the way.
        EXPECT_TRUE(compress_stream_decoder_seek(decoder, 30000));
        EXPECT_TRUE(compress_stream_decoder_read(decoder, out, sizeof(out)));
        EXPECT_EQ(0, memcmp(out, data.data() + 30000, sizeof(out)));
        // The decoder can only read from its source, so the test moves the source back itself, and
        // does so before the reset.
        memory.position = 0;
        EXPECT_TRUE(compress_stream_decoder_reset(decoder));
        EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
        EXPECT_TRUE(compress_stream_decoder_read(decoder, out, sizeof(out)));
        EXPECT_EQ(0, memcmp(out, data.data(), sizeof(out)));
        // Past the end of the data: a failure, not a wait.
        EXPECT_FALSE(compress_stream_decoder_seek(decoder, data.size() + 1));
        compress_stream_decoder_free(decoder);
    }
}

TEST(CompressStreamDecoder, StreamsCutShortOrDamagedEndInFailure) {
    const std::vector<uint8_t> data = sample(30000, 3);
    for (CompressType type : {CompressTypeHeatshrink, CompressTypeGzip}) {
        SCOPED_TRACE(type == CompressTypeGzip ? "gzip" : "heatshrink");
        const std::vector<uint8_t> whole = type == CompressTypeGzip ? gzip(data) : heatshrink(data, 8, 4);
        // Nothing at all, a single byte, half the stream, and the stream without its last 30
        // bytes. For gzip that last cut takes more than the 8-byte trailer, so compressed data is
        // missing too.
        for (size_t cut : {size_t{0}, size_t{1}, whole.size() / 2, whole.size() - 30}) {
            Memory memory{std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut))};
            CompressStreamDecoder* decoder = decoder_over(&memory, type);
            std::vector<uint8_t> out(data.size());
            EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), out.size())) << "cut at " << cut;
            compress_stream_decoder_free(decoder);
        }
    }
    std::vector<uint8_t> damaged = gzip(data);
    // The changed bytes lie in the middle of the stream, well past the gzip header, so the header
    // still parses and the failure has to come from what follows it.
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0x55;
    Memory memory{damaged};
    CompressStreamDecoder* decoder = decoder_over(&memory, CompressTypeGzip);
    std::vector<uint8_t> out(data.size());
    EXPECT_FALSE(compress_stream_decoder_read(decoder, out.data(), out.size()));
    compress_stream_decoder_free(decoder);
}

}  // namespace
