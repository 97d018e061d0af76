// The generic stream calls: each dispatches through the stream's operation table.
#include "toolbox/stream.h"

#include "dexi/core/check.h"

namespace {

// Every generic call fetches the operation table here, which stops on a null stream or a stream
// without a table before anything is called through it. Rewinding and copying are built from those
// generic calls, so they work on any stream kind without entries of their own.
const StreamVTable* table(Stream* stream) {
    dexi_check(stream);
    dexi_check(stream->vtable);
    return stream->vtable;
}

}  // namespace

void stream_free(Stream* stream) { table(stream)->free(stream); }
bool stream_eof(Stream* stream) { return table(stream)->eof(stream); }
void stream_clean(Stream* stream) { table(stream)->clean(stream); }
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return table(stream)->seek(stream, offset, offset_type);
}
size_t stream_tell(Stream* stream) { return table(stream)->tell(stream); }
size_t stream_size(Stream* stream) { return table(stream)->size(stream); }
size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return table(stream)->write(stream, data, size);
}
size_t stream_read(Stream* stream, uint8_t* data, size_t size) { return table(stream)->read(stream, data, size); }
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* context) {
    return table(stream)->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) { return stream_seek(stream, 0, StreamOffsetFromStart); }

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    uint8_t piece[kStreamCopyPiece];
    size_t copied = 0;
    while (copied < size) {
        // The last piece is cut to what remains: 1200 bytes move as 512, 512 and 176.
        const size_t wanted = size - copied < sizeof(piece) ? size - copied : sizeof(piece);
        const size_t read = stream_read(from, piece, wanted);
        const size_t written = stream_write(to, piece, read);
        // Counted before the stop test, so a partly written last piece is included in the result.
        // After a short write the source has moved further than the count says.
        copied += written;
        if (read != wanted || written != read) break;
    }
    return copied;
}

size_t stream_copy_full(Stream* from, Stream* to) {
    stream_rewind(from);
    stream_rewind(to);
    // The size is only an upper limit; the copy still ends early on a short read or write.
    return stream_copy(from, to, stream_size(from));
}
