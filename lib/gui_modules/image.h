// The image module: a picture from a file on the card (".bin" images, PNG), decoded through the
// toolkit's decoders and its image cache. A file that cannot be shown gives the load-error picture.
//
// GUI lock held for every call.
#pragma once

#include "gui/widget.h"

struct Image;

extern const TkClass image_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);
// False (and the load-error picture shown) when the file cannot be read or decoded.
bool image_set_source(Image* image, const char* file_path);
// The same, reading the file again even when the cache holds a picture of that path (a file that
// changed on the card).
bool image_set_source_no_cache(Image* image, const char* file_path);

#ifdef __cplusplus
}
#endif
