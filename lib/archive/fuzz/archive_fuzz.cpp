// Fuzz target of the archive readers: the input is an archive file as it would lie on the card,
// read as plain tar, gzip or heatshrink (detected as the archive does) through the stream decoders
// and the tar record reader, every entry's data read to its end.
#include <cstdint>
#include <cstring>

#include "archive/compress.h"
#include "archive/tar_stream.h"

namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int32_t memory_source(void* context, uint8_t* buffer, size_t size) {
    auto* memory = static_cast<Memory*>(context);
    const size_t left = memory->size - memory->position;
    const size_t count = size < left ? size : left;
    memcpy(buffer, memory->data + memory->position, count);
    memory->position += count;
    return static_cast<int32_t>(count);
}

struct Source {
    Memory memory;
    CompressStreamDecoder* decoder;  // null for plain tar
    size_t header_skip;
};

int32_t source_read(void* context, void* data, size_t size) {
    auto* source = static_cast<Source*>(context);
    if (source->decoder) {
        return compress_stream_decoder_read(source->decoder, static_cast<uint8_t*>(data), size)
                   ? static_cast<int32_t>(size)
                   : -3;
    }
    return memory_source(&source->memory, static_cast<uint8_t*>(data), size) == static_cast<int32_t>(size)
               ? static_cast<int32_t>(size)
               : -3;
}

int32_t source_seek(void* context, size_t position) {
    auto* source = static_cast<Source*>(context);
    if (source->decoder == nullptr) {
        if (position > source->memory.size) return -5;
        source->memory.position = position;
        return 0;
    }
    if (position < compress_stream_decoder_tell(source->decoder)) {
        source->memory.position = source->header_skip;
        compress_stream_decoder_reset(source->decoder);
    }
    return compress_stream_decoder_seek(source->decoder, position) ? 0 : -5;
}

int32_t source_close(void*) { return 0; }

constexpr TarIo kIo = {source_read, nullptr, source_seek, source_close};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Source source{{data, size, 0}, nullptr, 0};
    if (size >= kHeatshrinkStreamHeaderSize && memcmp(data, "HSDS", 4) == 0) {
        const CompressConfigHeatshrink config = {data[5], data[6], 4096};
        source.header_skip = kHeatshrinkStreamHeaderSize;
        source.memory.position = source.header_skip;
        source.decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_source, &source.memory);
        if (source.decoder == nullptr) return 0;
    } else if (size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 0x08) {
        source.decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, memory_source, &source.memory);
        if (source.decoder == nullptr) return 0;
    }
    TarStream* tar = tar_stream_alloc(&kIo, &source);
    TarEntry entry;
    tar_entry_init(&entry);
    uint8_t piece[4096];
    // A small compressed input can stand for gigabytes of output: bound what one input may decode.
    constexpr size_t kOutputLimit = 4u << 20;
    size_t produced = 0;
    for (int entries = 0; entries < 256 && produced < kOutputLimit && tar_stream_next(tar, &entry) == TarResultOk;
         ++entries) {
        int32_t read = 0;
        while (produced < kOutputLimit && (read = tar_stream_read_data(tar, piece, sizeof(piece))) > 0) {
            produced += static_cast<size_t>(read);
        }
        produced += kTarRecordSize;
    }
    tar_entry_deinit(&entry);
    tar_stream_free(tar);
    if (source.decoder) compress_stream_decoder_free(source.decoder);
    return 0;
}
