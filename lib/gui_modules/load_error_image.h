// The picture image modules and players show when their file cannot be loaded: 9 × 9 pixels, one
// bit deep (a framed cross), kept in the firmware as a 24-bit descriptor.
#pragma once

#include "toolkit/image.h"

const TkImageDescriptor* load_error_image(void);
