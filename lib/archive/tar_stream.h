// Tar records over an I/O table: reading entries of ustar, PAX and GNU archives (long names in
// PAX "path" records or GNU long-name entries, sizes in octal or base-256), and writing ustar
// archives with PAX records for names that do not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi/core/string.h"

constexpr size_t kTarRecordSize = 512;
// Names longer than this are refused as entries, not read into memory.
constexpr size_t kTarNameMax = 4096;

// Every call returns the byte count (or 0) on success and a negative value on failure.
typedef struct {
    int32_t (*read)(void* context, void* data, size_t size);
    int32_t (*write)(void* context, const void* data, size_t size);
    int32_t (*seek)(void* context, size_t position);  // from the start of the stream
    int32_t (*close)(void* context);
} TarIo;

enum TarResult : int8_t {
    TarResultOk = 0,
    TarResultEnd = 1,
    TarResultReadError = -3,
    TarResultWriteError = -4,
    TarResultSeekError = -5,
    TarResultBadHeader = -6,  // checksum or numbers that do not parse
};

enum TarEntryType : char {
    TarEntryTypeOldRegular = '\0',
    TarEntryTypeRegular = '0',
    TarEntryTypeHardLink = '1',
    TarEntryTypeSymbolicLink = '2',
    TarEntryTypeDirectory = '5',
    TarEntryTypePaxHeader = 'x',
    TarEntryTypePaxGlobal = 'g',
    TarEntryTypeGnuLongName = 'L',
    TarEntryTypeGnuLongLink = 'K',
};

typedef struct {
    char type;
    uint64_t size;
    uint32_t mode;
    uint64_t mtime;
    DexiString* name;  // with the long-name forms applied
    // A name that holds a NUL byte or is longer than kTarNameMax: `name` is then unusable.
    bool name_unusable;
} TarEntry;

typedef struct TarStream TarStream;

#ifdef __cplusplus
extern "C" {
#endif

TarStream* tar_stream_alloc(const TarIo* io, void* context);
// Closes the I/O.
void tar_stream_free(TarStream* tar);

void tar_entry_init(TarEntry* entry);
void tar_entry_deinit(TarEntry* entry);

// ---- Reading -------------------------------------------------------------------------------------
// Back to the first entry.
TarResult tar_stream_rewind(TarStream* tar);
// The next file-system entry (the long-name records are applied, not returned); TarResultEnd at
// the end-of-archive record.
TarResult tar_stream_next(TarStream* tar, TarEntry* entry);
// Up to `size` bytes of the current entry's data: the count, 0 once it is all read, or negative.
int32_t tar_stream_read_data(TarStream* tar, void* data, size_t size);

// ---- Writing -------------------------------------------------------------------------------------
// A name longer than the header holds goes into a PAX record before the header.
TarResult tar_stream_write_header(TarStream* tar, const char* name, uint64_t size, char type, uint32_t mode,
                                  uint64_t mtime);
TarResult tar_stream_write_data(TarStream* tar, const void* data, size_t size);
// Fills the last record of the entry's data with zeros.
TarResult tar_stream_write_padding(TarStream* tar);
// The two zero records that end an archive.
TarResult tar_stream_write_end(TarStream* tar);

#ifdef __cplusplus
}
#endif
