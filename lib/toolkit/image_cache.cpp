// The decoder table, the file access the decoders use, and the cache of decoded pictures.
//
// A path that cannot be shown is logged once: images are set again and again (each menu move,
// each redraw of a screen), and the log would otherwise fill with the same line. The last few
// such paths are remembered; dropping a path from the cache forgets its report too.
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "toolkit/image.h"
#include "toolkit/log.h"
#include "toolkit/toolkit_i.h"

namespace {

constexpr int kDecodersMax = 4;
constexpr int kReportedMax = 16;

struct Reported {
    char* paths[kReportedMax];  // a ring: the oldest is forgotten when it is full
    // The slot that the next report overwrites.
    int next;
};
Reported reported;

struct DecoderTable {
    const TkImageDecoder* decoders[kDecodersMax];
    int count;
};

// PNG is there from the start without being registered, and later registrations go in front of it.
DecoderTable table = {{&tk_image_decoder_png}, 1};
// Until one is set, `open` is null and every file access here fails early.
TkFileSystem file_system;
TkImageCacheEntry* entries;

}  // namespace

// An entry lives in the list until release. A null path marks one that was dropped while in use:
// lookups pass over it, and its users still reach it by pointer.
struct TkImageCacheEntry {
    TkImageCacheEntry* next;
    char* path;  // null once dropped
    const TkImageDecoder* decoder;
    TkImageDescriptor image;
    uint32_t users;
};

// The struct is copied, so the caller's may go away, but what its context points at has to stay.
// Null removes the file access.
void tk_file_system_set(const TkFileSystem* system) {
    file_system = system ? *system : TkFileSystem{};
}

bool tk_file_read_all(const char* path, uint8_t** data, uint32_t* size, uint32_t limit) {
    if(!file_system.open) return false;
    void* file = file_system.open(path, file_system.context);
    if(!file) return false;
    int64_t length = file_system.size(file, file_system.context);
    // The size is checked before allocating, so an oversized file costs no memory. An empty file
    // counts as a failure.
    bool ok = length > 0 && length <= limit;
    uint8_t* buffer = nullptr;
    if(ok) {
        buffer = static_cast<uint8_t*>(malloc(size_t(length)));
        // A short read fails just as an error does. The outputs are written only on success, and
        // the caller then owns the buffer.
        ok = file_system.read(file, buffer, uint32_t(length), file_system.context) == length;
    }
    file_system.close(file, file_system.context);
    if(!ok) {
        free(buffer);
        return false;
    }
    *data = buffer;
    *size = uint32_t(length);
    return true;
}

void tk_image_decoder_register(const TkImageDecoder* decoder) {
    dexi_check(decoder && table.count < kDecodersMax);
    // Shifts from the end so that no entry is overwritten before it is copied. Slot 0 becomes
    // free, and tk_image_cache_open asks from there.
    for(int i = table.count; i > 0; i--) table.decoders[i] = table.decoders[i - 1];
    table.decoders[0] = decoder;
    table.count++;
}

static bool was_reported(const char* path) {
    for(char* reported_path : reported.paths) {
        if(reported_path && strcmp(reported_path, path) == 0) return true;
    }
    return false;
}

static void forget_report(const char* path) {
    for(char*& reported_path : reported.paths) {
        // A null path matches every report. Freed slots leave gaps in the ring, so was_reported
        // has to skip nulls.
        if(!reported_path || (path && strcmp(reported_path, path) != 0)) continue;
        free(reported_path);
        reported_path = nullptr;
    }
}

static bool file_opens(const char* path) {
    if(!file_system.open) return false;
    void* file = file_system.open(path, file_system.context);
    if(!file) return false;
    file_system.close(file, file_system.context);
    return true;
}

// decode returns only a bool, so the file is opened once more to tell a missing file from one that
// does not decode.
static void report(const char* path, const TkImageDecoder* decoder) {
    if(was_reported(path)) return;
    if(!decoder) {
        tk_log(TkLogLevelError, "Image \"%s\": no decoder for this kind of file", path);
    } else if(!file_opens(path)) {
        tk_log(TkLogLevelError, "Image \"%s\" not found", path);
    } else {
        tk_log(TkLogLevelError, "Image \"%s\" does not decode as %s", path, decoder->name);
    }
    // The slot may be empty, which free accepts. After slot 15 the ring returns to 0, so with no
    // drops between, the 17th path replaces the first.
    free(reported.paths[reported.next]);
    reported.paths[reported.next] = strdup(path);
    reported.next = (reported.next + 1) % kReportedMax;
}

// Unlinks through a pointer to the link, so the head needs no case of its own. The entry has to be
// in the list, as the walk has no end check.
static void release(TkImageCacheEntry* entry) {
    TkImageCacheEntry** link = &entries;
    while(*link != entry) link = &(*link)->next;
    *link = entry->next;
    entry->decoder->release(&entry->image);
    free(entry->path);
    free(entry);
}

TkImageCacheEntry* tk_image_cache_open(const char* path) {
    dexi_check(path);
    for(TkImageCacheEntry* entry = entries; entry; entry = entry->next) {
        // After a drop the same path is decoded into a new entry, while earlier users keep the old
        // picture.
        if(entry->path && strcmp(entry->path, path) == 0) {
            entry->users++;
            return entry;
        }
    }
    for(int i = 0; i < table.count; i++) {
        const TkImageDecoder* decoder = table.decoders[i];
        if(!decoder->accepts(path)) continue;
        TkImageDescriptor image{};
        // The first decoder that accepts the path decides, and a failure is not passed on to the
        // next one. Failures are not cached either, so each later open tries again.
        if(!decoder->decode(path, &image)) {
            report(path, decoder);
            return nullptr;
        }
        auto* entry = static_cast<TkImageCacheEntry*>(calloc(1, sizeof(TkImageCacheEntry)));
        size_t length = strlen(path);
        entry->path = static_cast<char*>(malloc(length + 1));
        memcpy(entry->path, path, length + 1);
        entry->decoder = decoder;
        entry->image = image;
        entry->users = 1;
        entry->next = entries;
        entries = entry;
        return entry;
    }
    report(path, nullptr);
    return nullptr;
}

// The descriptor is part of the entry, so the pointer holds only as long as the entry does.
const TkImageDescriptor* tk_image_cache_descriptor(const TkImageCacheEntry* entry) {
    return &entry->image;
}

void tk_image_cache_close(TkImageCacheEntry* entry) {
    dexi_check(entry && entry->users > 0);
    entry->users--;
    // Kept while unused so the next image of the same path is not decoded again, unless dropped.
    if(entry->users == 0 && !entry->path) release(entry);
}

void tk_image_cache_drop(const char* path) {
    // If the path fails again after a drop, it is logged again.
    forget_report(path);
    TkImageCacheEntry* entry = entries;
    while(entry) {
        // Read first, because release may free the entry.
        TkImageCacheEntry* next = entry->next;
        if(entry->path && (!path || strcmp(entry->path, path) == 0)) {
            free(entry->path);
            entry->path = nullptr;
            // An entry still in use stays in the list without a path, and the last close releases
            // it.
            if(entry->users == 0) release(entry);
        }
        entry = next;
    }
}

// Counts unused entries kept for reuse and dropped ones still in use as well.
uint32_t tk_image_cache_count(void) {
    uint32_t count = 0;
    for(TkImageCacheEntry* entry = entries; entry; entry = entry->next) count++;
    return count;
}

// Resets the pointers without freeing what they lead to, unlike tk_image_cache_drop. The decoder
// table keeps its registrations, but the file system has to be set again.
void tk_image_cache_forget(void) {
    entries = nullptr;
    reported = Reported{};
    file_system = TkFileSystem{};
}
