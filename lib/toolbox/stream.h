// An abstract byte stream: an object whose first field is its operation table. `FileStream`
// (file_stream.h) is the stream over a storage file.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct Stream Stream;

enum StreamOffset : uint8_t {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
};

// Writes the inserted data into `stream` (a scratch stream) for stream_delete_and_insert.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t size);
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};

// Bytes moved by stream_copy at a time.
constexpr size_t kStreamCopyPiece = 512;

#ifdef __cplusplus
extern "C" {
#endif

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces `delete_size` bytes at the position with what `write_callback` writes (nothing when it
// is null); the position ends after the inserted data.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                              const void* context);
bool stream_rewind(Stream* stream);
// Copies up to `size` bytes from the positions of both; stops at the first short read or write.
// Returns the bytes copied.
size_t stream_copy(Stream* from, Stream* to, size_t size);
// Both from the start, the whole source.
size_t stream_copy_full(Stream* from, Stream* to);

#ifdef __cplusplus
}
#endif
