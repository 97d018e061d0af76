// Plays a ".anim" file on a toolkit canvas, one display frame per period of a GUI timer.
//
// A small stand-in used by the desktop and the system screens until the shared animation player
// module is available; its calls mirror what those screens need of a player (open, play a
// section with flags, pause, hear each frame, free), so swapping it is a local change.
//
// Every call needs the GUI lock; the frame callback runs in the GUI thread with the lock held.
#pragma once

#include <cstdint>

#include "anim_file/anim_file.h"
#include "toolkit/object.h"

typedef struct AnimView AnimView;
typedef void (*AnimViewFrameCallback)(AnimView* view, AnimFileFrameInfo frame, void* context);

// Null (after the file library's "Load error") when the file cannot be opened.
AnimView* anim_view_alloc(TkObject* parent, const char* path);
void anim_view_free(AnimView* view);
TkObject* anim_view_get_object(AnimView* view);

// Plays the section from its first frame (or after the current range with
// AnimFilePlayFlagFinishCurrent); false when the file has no such section.
bool anim_view_play(AnimView* view, const char* section, uint8_t flags);
// Loads the section's first picture and stays on it.
bool anim_view_show_paused(AnimView* view, const char* section);
void anim_view_pause(AnimView* view);
bool anim_view_is_playing(const AnimView* view);
void anim_view_set_frame_callback(AnimView* view, AnimViewFrameCallback callback, void* context);
