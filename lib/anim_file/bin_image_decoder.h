// The widget toolkit's decoder for ".bin" image files: registered by the GUI service so that
// image objects show them like PNG files.
#pragma once

#include "toolkit/image.h"

extern const TkImageDecoder bin_image_decoder;

// Registers the decoder with the toolkit (once; later calls do nothing).
void bin_image_decoder_register(void);
