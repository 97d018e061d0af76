// The file saver: received bytes into a fresh file on the external or backup partition. Failed and
// aborted downloads remove their file (fetch_file_save_remove), so no half download stays behind.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct FetchFileSave FetchFileSave;

#ifdef __cplusplus
extern "C" {
#endif

// Null (with an error logged) when the path lies outside /ext and /bkp or the file cannot be made.
FetchFileSave* fetch_file_save_alloc(const char* file_path);
bool fetch_file_save_write(FetchFileSave* saver, const uint8_t* data, size_t size);
void fetch_file_save_close(FetchFileSave* saver);
void fetch_file_save_remove(FetchFileSave* saver);
void fetch_file_save_free(FetchFileSave* saver);

#ifdef __cplusplus
}
#endif
