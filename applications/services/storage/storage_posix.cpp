// The descriptor layer. The map from descriptor to File is shared by every thread that uses the
// C library's file calls and changed only by open and close, under one mutex; a descriptor's
// File itself is used by one thread at a time, like any File.
#include "storage/storage_posix.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/mutex.h"
#include "dexi/core/record.h"
#include "kernel/machine.h"
#include "storage/storage_i.h"

namespace {

constexpr char kTag[] = "StoragePosix";
// Checked in add_descriptor before a slot is taken, so the map cannot grow past this many open
// files.
constexpr size_t kMaxDescriptors = 65534;

// One open file. The struct is small enough to copy, and lookup hands out copies so that callers
// need not hold the mutex during file operations.
struct Descriptor {
    // The layer's own number. The __wrap_ calls show it to firmware shifted up by
    // kStoragePosixHostBase.
    uint16_t fd;
    bool append;  // every write goes to the end
    // Owned by the entry from add_descriptor until remove_descriptor hands it back to be freed.
    File* file;
};

// The mutex guards the array pointer, count and capacity; storage is set once at init and then
// only read, so _open uses it without locking.
struct StoragePosix {
    Storage* storage;
    DexiMutex* mutex;
    Descriptor* descriptors;  // sorted by fd
    // Entries in use, at most capacity. Slots from count upwards hold no valid data.
    size_t count;
    size_t capacity;
};

// The instance lives as long as the machine that made it: a record, so a fresh machine starts
// without one.
StoragePosix* posix_instance() {
    auto* posix = static_cast<StoragePosix*>(dexi_record_open(RECORD_STORAGE_POSIX));
    // Closed at once, so the returned pointer is used without keeping the record open. That relies
    // on the instance not being freed while the machine runs.
    dexi_record_close(RECORD_STORAGE_POSIX);
    return posix;
}

// Under the mutex: the smallest free descriptor and where it goes in the sorted array.
size_t free_slot(const StoragePosix* posix, uint16_t* fd) {
    uint16_t candidate = kStoragePosixFirstDescriptor;
    size_t index = 0;
    // Works because the array is sorted without duplicates: the first mismatch is a gap. With
    // first, first+1 and first+3 taken, the loop stops at index 2 with candidate first+2, and
    // inserting there keeps the order.
    while (index < posix->count && posix->descriptors[index].fd == candidate) {
        ++index;
        ++candidate;
    }
    *fd = candidate;
    return index;
}

// Takes over the file and returns its new number. Search and insertion happen under one lock, so
// two threads opening at once cannot get the same descriptor.
int add_descriptor(StoragePosix* posix, File* file, bool append) {
    DexiMutexLock lock(posix->mutex);
    dexi_check(posix->count < kMaxDescriptors);
    if (posix->count == posix->capacity) {
        // Capacity goes 8, 16, 32 and so on. The first growth starts from a null array, which
        // realloc treats as a plain allocation.
        posix->capacity = posix->capacity == 0 ? 8 : posix->capacity * 2;
        posix->descriptors =
            static_cast<Descriptor*>(realloc(posix->descriptors, posix->capacity * sizeof(Descriptor)));
    }
    uint16_t fd = 0;
    const size_t index = free_slot(posix, &fd);
    // Opens a hole at index by moving the tail up one place; with 3 entries and index 2, one entry
    // moves. The growth above guarantees room for it.
    memmove(&posix->descriptors[index + 1], &posix->descriptors[index], (posix->count - index) * sizeof(Descriptor));
    posix->descriptors[index] = {fd, append, file};
    posix->count++;
    return fd;
}

// The caller must hold the mutex, and the pointer is good only until it is released, since another
// open may reallocate the array and a close shifts it. The comparison is made as int, so a
// negative or oversized fd matches nothing instead of being cut to 16 bits.
Descriptor* find_locked(StoragePosix* posix, int fd) {
    for (size_t i = 0; i < posix->count; ++i) {
        if (posix->descriptors[i].fd == fd) return &posix->descriptors[i];
    }
    return nullptr;
}

bool is_open_descriptor(int fd) {
    // Before storage_posix_init has run no descriptor can be open, so the answer is false without
    // asking for the record.
    if (!dexi_record_exists(RECORD_STORAGE_POSIX)) return false;
    StoragePosix* posix = posix_instance();
    DexiMutexLock lock(posix->mutex);
    return find_locked(posix, fd) != nullptr;
}

// A descriptor not in the map is misuse.
Descriptor lookup(int fd) {
    StoragePosix* posix = posix_instance();
    DexiMutexLock lock(posix->mutex);
    const Descriptor* descriptor = find_locked(posix, fd);
    dexi_check(descriptor != nullptr);
    return *descriptor;
}

// Takes the entry out before the caller frees the File, so no later lookup can find a freed one.
// The number is free for reuse as soon as the mutex is released.
File* remove_descriptor(int fd) {
    StoragePosix* posix = posix_instance();
    DexiMutexLock lock(posix->mutex);
    Descriptor* descriptor = find_locked(posix, fd);
    dexi_check(descriptor != nullptr);
    File* file = descriptor->file;
    const size_t index = static_cast<size_t>(descriptor - posix->descriptors);
    // Closes the gap and keeps the order: removing index 1 of 4 entries moves the last 2 down.
    memmove(&posix->descriptors[index], &posix->descriptors[index + 1],
            (posix->count - index - 1) * sizeof(Descriptor));
    posix->count--;
    return file;
}

int errno_of(FS_Error error) {
    switch (error) {
        case FSE_NOT_EXIST: return ENOENT;
        case FSE_EXIST: return EEXIST;
        case FSE_DENIED: return EACCES;
        case FSE_INVALID_NAME:
        case FSE_INVALID_PARAMETER: return EINVAL;
        case FSE_ALREADY_OPEN: return EBUSY;
        case FSE_NOT_IMPLEMENTED: return ENOSYS;
        // Everything without a closer match, including FSE_NOT_READY, and FSE_OK if an operation
        // failed without setting an error.
        default: return EIO;
    }
}

FS_AccessMode access_of(int flags) {
    // The access mode is a field, not a set of bits: O_RDONLY is 0, so it has to be masked and
    // compared.
    switch (flags & O_ACCMODE) {
        case O_WRONLY: return FSAM_WRITE;
        case O_RDWR: return FSAM_READ_WRITE;
        default: return FSAM_READ;
    }
}

// O_TRUNC without O_CREAT has no open mode of its own: the file is opened as it exists and cut.
FS_OpenMode open_mode_of(int flags) {
    if (flags & O_CREAT) {
        // The order decides when flags are combined: O_EXCL wins over O_TRUNC, so an existing file
        // is refused rather than emptied. O_TRUNC wins over O_APPEND, but the descriptor still
        // remembers append for later writes.
        if (flags & O_EXCL) return FSOM_CREATE_NEW;
        if (flags & O_TRUNC) return FSOM_CREATE_ALWAYS;
        if (flags & O_APPEND) return FSOM_OPEN_APPEND;
        return FSOM_OPEN_ALWAYS;
    }
    return FSOM_OPEN_EXISTING;
}

bool truncate_existing(File* file, int flags) {
    // Acts only on O_TRUNC without O_CREAT; with O_CREAT the open mode has already settled what
    // happens to the contents.
    if ((flags & (O_TRUNC | O_CREAT)) != O_TRUNC) return true;
    // A file opened only for reading is left whole, and the open still succeeds.
    if ((flags & O_ACCMODE) == O_RDONLY) return true;
    return storage_file_seek(file, 0, true) && storage_file_truncate(file);
}

}  // namespace

// Must run once per machine, before any descriptor call. The zeroed struct is an empty map, and
// the record is published last so that whoever finds it sees the mutex and storage in place.
void storage_posix_init(Storage* storage) {
    dexi_check(storage != nullptr);
    dexi_check(!dexi_record_exists(RECORD_STORAGE_POSIX));
    auto* posix = static_cast<StoragePosix*>(calloc(1, sizeof(StoragePosix)));
    posix->storage = storage;
    posix->mutex = dexi_mutex_alloc(DexiMutexTypeNormal);
    dexi_record_create(RECORD_STORAGE_POSIX, posix);
}

extern "C" {

int _open(const char* name, int flags, ...) {
    dexi_check(name != nullptr);
    StoragePosix* posix = posix_instance();
    const FS_AccessMode access_mode = access_of(flags);
    const FS_OpenMode open_mode = open_mode_of(flags);
    File* file = storage_file_alloc(posix->storage);
    if (!storage_file_open(file, name, access_mode, open_mode) || !truncate_existing(file, flags)) {
        // Read before the File is freed, because the error is kept in it.
        const FS_Error error = storage_file_get_error(file);
        DEXI_LOG_T(kTag, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d", name, flags,
                   access_mode, open_mode, error);
        storage_file_free(file);
        errno = errno_of(error);
        return -1;
    }
    DEXI_LOG_T(kTag, "Opened file %s, file %p", name, static_cast<void*>(file));
    return add_descriptor(posix, file, (flags & O_APPEND) != 0);
}

int _close(int fd) {
    File* file = remove_descriptor(fd);
    DEXI_LOG_T(kTag, "close %p", static_cast<void*>(file));
    storage_file_free(file);
    return 0;
}

ssize_t _read(int fd, void* buffer, size_t count) {
    File* file = lookup(fd).file;
    DEXI_LOG_T(kTag, "read %p, count %d", static_cast<void*>(file), static_cast<int>(count));
    const size_t read = storage_file_read(file, buffer, count);
    // Zero bytes without an error is end of file and returns 0. If some bytes arrived before an
    // error, their count is returned instead of -1.
    if (read == 0 && count > 0 && storage_file_get_error(file) != FSE_OK) {
        errno = errno_of(storage_file_get_error(file));
        return -1;
    }
    return static_cast<ssize_t>(read);
}

ssize_t _write(int fd, const void* buffer, size_t count) {
    const Descriptor descriptor = lookup(fd);
    DEXI_LOG_T(kTag, "write %p, count %d", static_cast<void*>(descriptor.file), static_cast<int>(count));
    if (descriptor.append) {
        // The end is looked up again for each write, as a read or seek may have moved the
        // position, or the file may have grown.
        const uint64_t size = storage_file_size(descriptor.file);
        // Seeking takes a 32-bit offset, so an end beyond 4294967295 cannot be reached. The size
        // test comes first, before the cast could wrap.
        if (size > UINT32_MAX || !storage_file_seek(descriptor.file, static_cast<uint32_t>(size), true)) {
            errno = EFBIG;
            return -1;
        }
    }
    const size_t written = storage_file_write(descriptor.file, buffer, count);
    if (written == 0 && count > 0) {
        // Nothing written and no error reported is taken as a full volume. A partial write is not
        // a failure here: its count goes back to the caller.
        errno = storage_file_get_error(descriptor.file) == FSE_OK ? ENOSPC : errno_of(storage_file_get_error(descriptor.file));
        return -1;
    }
    return static_cast<ssize_t>(written);
}

off_t _lseek(int fd, off_t pos, int whence) {
    File* file = lookup(fd).file;
    DEXI_LOG_T(kTag, "lseek %p, pos %d, whence %d", static_cast<void*>(file), static_cast<int>(pos), whence);
    // Computed in 64 bits so both range checks see the true value. In a 100-byte file, SEEK_END
    // with -10 gives 90, while -101 gives -1 and EINVAL.
    int64_t target = 0;
    switch (whence) {
        case SEEK_SET: target = pos; break;
        case SEEK_CUR: target = static_cast<int64_t>(storage_file_tell(file)) + pos; break;
        case SEEK_END: target = static_cast<int64_t>(storage_file_size(file)) + pos; break;
        default: errno = EINVAL; return -1;
    }
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    if (target > static_cast<int64_t>(UINT32_MAX)) {
        errno = EOVERFLOW;
        return -1;
    }
    if (!storage_file_seek(file, static_cast<uint32_t>(target), true)) {
        errno = errno_of(storage_file_get_error(file));
        return -1;
    }
    // Asks the file for its position rather than returning target, so the caller learns where it
    // really stands.
    return static_cast<off_t>(storage_file_tell(file));
}

int _fstat(int fd, struct stat* st) {
    dexi_check(st != nullptr);
    File* file = lookup(fd).file;
    DEXI_LOG_T(kTag, "fstat %p", static_cast<void*>(file));
    // Only the type and size are filled in; times, permission bits and the rest read as zero.
    memset(st, 0, sizeof(*st));
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(storage_file_size(file));
    return 0;
}

// Storage files are never terminals, so the descriptor is not even looked up.
int _isatty(int) { return 0; }

// ---- The C library's calls of firmware code on the simulated board -----------------------------
// Firmware threads reach the layer for storage paths and its descriptors; everything else (host
// threads, the board's models, host descriptors) goes to the host's C library.

int __real_open(const char* name, int flags, ...);
// The __real_ names follow the linker's wrap option: calls to close land in __wrap_close, and
// __real_close reaches the host's own function.
int __real_close(int fd);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
off_t __real_lseek(int fd, off_t pos, int whence);
int __real_fstat(int fd, struct stat* st);
int __real_isatty(int fd);

}  // extern "C"

namespace {

// Matches whole first components, case-sensitively: "/ext" and "/ext/a" match, "/extra" does not.
// The two app aliases count too, as the storage thread expands them later.
bool is_storage_path(const char* name) {
    static const char* const kPrefixes[] = {STORAGE_EXT_PATH_PREFIX, STORAGE_BKP_PATH_PREFIX,
                                            STORAGE_APP_DATA_PATH_PREFIX, STORAGE_APP_ASSETS_PATH_PREFIX};
    for (const char* prefix : kPrefixes) {
        const size_t length = strlen(prefix);
        if (strncmp(name, prefix, length) == 0 && (name[length] == '\0' || name[length] == '/')) return true;
    }
    return false;
}

// The layer's descriptor behind a firmware descriptor, or -1 for a host descriptor.
int layer_descriptor(int fd) {
    // Host threads are turned away first, so a number they use is never taken for a storage file
    // even if it lies in the layer's range.
    if (!machine_thread_uses_device_heap() || fd < kStoragePosixHostBase) return -1;
    const int layer_fd = fd - kStoragePosixHostBase;
    // A number above the base that is not in the map goes to the host rather than tripping the
    // check in lookup.
    return is_open_descriptor(layer_fd) ? layer_fd : -1;
}

}  // namespace

extern "C" {

int __wrap_open(const char* name, int flags, ...) {
    // Collected for the host's open; the layer's _open does not use a mode.
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (name == nullptr || !machine_thread_uses_device_heap() || !is_storage_path(name)) {
        return __real_open(name, flags, mode);
    }
    const int fd = _open(name, flags);
    // A failure stays -1. Adding the base to it would look like a valid descriptor.
    return fd < 0 ? fd : fd + kStoragePosixHostBase;
}

int __wrap_close(int fd) {
    const int layer_fd = layer_descriptor(fd);
    return layer_fd < 0 ? __real_close(fd) : _close(layer_fd);
}

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    const int layer_fd = layer_descriptor(fd);
    return layer_fd < 0 ? __real_read(fd, buffer, count) : _read(layer_fd, buffer, count);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    const int layer_fd = layer_descriptor(fd);
    return layer_fd < 0 ? __real_write(fd, buffer, count) : _write(layer_fd, buffer, count);
}

off_t __wrap_lseek(int fd, off_t pos, int whence) {
    const int layer_fd = layer_descriptor(fd);
    return layer_fd < 0 ? __real_lseek(fd, pos, whence) : _lseek(layer_fd, pos, whence);
}

int __wrap_fstat(int fd, struct stat* st) {
    const int layer_fd = layer_descriptor(fd);
    return layer_fd < 0 ? __real_fstat(fd, st) : _fstat(layer_fd, st);
}

int __wrap_isatty(int fd) {
    const int layer_fd = layer_descriptor(fd);
    return layer_fd < 0 ? __real_isatty(fd) : _isatty(layer_fd);
}

}  // extern "C"
