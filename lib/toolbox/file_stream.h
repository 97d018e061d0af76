// A Stream over one storage file.
#pragma once

#include "storage/storage.h"
#include "toolbox/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Freed with stream_free (which closes the file first).
Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
