// Images: in-memory descriptors (pixels with a stride), a decoder table by file kind, the file
// access the decoders read through, a small cache with explicit drop, and the image object that
// shows one (optionally stretched 2× by nearest neighbour).
//
// The kinds registered here are PNG (through libspng) and in-memory descriptors; the firmware's
// own ".bin" image files register their decoder from the image file library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/object.h"
#include "toolkit/types.h"

struct TkImageDescriptor {
    TkColorFormat format;
    uint16_t width;
    uint16_t height;
    uint32_t stride;  // bytes per row
    const uint8_t* data;
    uint32_t data_size;
};

// How the toolkit reads files. The GUI service points it at the storage service; tests at the
// host. Paths are given as the caller wrote them.
struct TkFileSystem {
    void* (*open)(const char* path, void* context);  // null when it cannot be read
    int32_t (*read)(void* file, void* buffer, uint32_t size, void* context);  // < 0 on error
    int64_t (*size)(void* file, void* context);
    void (*close)(void* file, void* context);
    void* context;
};
void tk_file_system_set(const TkFileSystem* file_system);
// Reads a whole file into a new heap buffer (at most `limit` bytes); false when it cannot.
bool tk_file_read_all(const char* path, uint8_t** data, uint32_t* size, uint32_t limit);

// A decoder turns a file of its kind into a descriptor whose pixels it allocated.
struct TkImageDecoder {
    const char* name;
    bool (*accepts)(const char* path);
    bool (*decode)(const char* path, TkImageDescriptor* out);
    void (*release)(TkImageDescriptor* image);
};
// Later registrations are asked first.
void tk_image_decoder_register(const TkImageDecoder* decoder);
extern const TkImageDecoder tk_image_decoder_png;

// Decoded pictures by path, shared by every image that shows them. An entry lives while an image
// uses it; dropping forgets it at once for new users (a changed file is read again).
struct TkImageCacheEntry;
TkImageCacheEntry* tk_image_cache_open(const char* path);
const TkImageDescriptor* tk_image_cache_descriptor(const TkImageCacheEntry* entry);
void tk_image_cache_close(TkImageCacheEntry* entry);
// Drops one path, or every entry when path is null.
void tk_image_cache_drop(const char* path);
uint32_t tk_image_cache_count(void);

extern const TkClass tk_image_class;
TkObject* tk_image_create(TkObject* parent);
// Shows a descriptor (kept by pointer: the caller keeps it alive).
void tk_image_set_descriptor(TkObject* image, const TkImageDescriptor* descriptor);
// Shows a file through the cache and the decoders; false (and nothing shown) when it cannot.
bool tk_image_set_path(TkObject* image, const char* path);
void tk_image_clear(TkObject* image);
bool tk_image_has_source(const TkObject* image);
// 1, or 2 for a 2× nearest-neighbour stretch.
void tk_image_set_scale(TkObject* image, uint8_t scale);
