// The Lottie animation module: a vector animation rendered by the Lottie service frame by frame
// and shown on a canvas. Frames arrive in the service's thread, which takes the GUI lock for at
// most 16 ms per frame and drops the frame when it cannot.
// GUI lock held for every call.
#pragma once

#include "gui/widget.h"

struct LottieAnimation;

extern const TkClass lottie_animation_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

LottieAnimation* lottie_animation_alloc(Widget* parent);
void lottie_animation_free(LottieAnimation* animation);
Widget* lottie_animation_get_base(LottieAnimation* animation);
// Loads and starts the document; false when any step fails.
bool lottie_animation_set_source(LottieAnimation* animation, const char* file_path);
// Applies slot values (JSON) over the document.
bool lottie_animation_override_slot(LottieAnimation* animation, const char* slot_str);

#ifdef __cplusplus
}
#endif
