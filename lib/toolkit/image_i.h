// The image instance, for classes built on it (the canvas).
#pragma once

#include "toolkit/image.h"

struct TkImage {
    TkObject object;
    const TkImageDescriptor* descriptor;
    TkImageCacheEntry* entry;  // when shown from a file
    uint8_t scale;
};
