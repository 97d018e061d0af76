// The POSIX-style descriptor layer: the standard library's system-call hooks, through which
// library code that uses open, read, write, lseek and close reaches the storage. The storage
// service creates the one instance at start.
//
// Descriptors follow POSIX: the smallest free number from 3 (0, 1 and 2 are the standard
// streams). On the simulated board the host's own descriptors share the process, so the C
// library's open() of firmware code hands the layer's descriptors out as
// kStoragePosixHostBase + number and routes them back; only storage paths ("/ext", "/bkp",
// "/data", "/assets") are opened through the layer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#define RECORD_STORAGE_POSIX "storage_posix"

constexpr int kStoragePosixFirstDescriptor = 3;
constexpr int kStoragePosixHostBase = 0x40000000;

#ifdef __cplusplus
extern "C" {
#endif

// -1 with errno set on failure. `flags` are the host's O_* values.
int _open(const char* name, int flags, ...);
int _close(int fd);
ssize_t _read(int fd, void* buffer, size_t count);
ssize_t _write(int fd, const void* buffer, size_t count);
off_t _lseek(int fd, off_t pos, int whence);
int _fstat(int fd, struct stat* st);
int _isatty(int fd);

#ifdef __cplusplus
}
#endif
