// The animation player: a widget that plays an ".anim" file on a canvas of the file's size, one
// display frame per tick of a toolkit timer at the file's frame rate. It opens the file through
// the storage service and decodes a picture only when it changes.
//
// GUI lock held for every call; the timer and the frame callback run in the GUI thread.
#pragma once

#include <cstdint>

#include "anim_file/anim_file.h"
#include "gui/widget.h"
#include "toolkit/timer.h"

typedef struct Storage Storage;
struct AnimPlayer;

// Called after every display frame the player advanced, with what the file reported.
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, AnimFileFrameInfo info, void* context);

// Public so that modules drawn entirely by one animation (the animated menu) can derive from it:
// their instance begins with this and their class's base is anim_player_lvgl_class.
struct AnimPlayer {
    Widget base;
    TkObject* canvas;
    uint8_t* canvas_buffer;
    TkTimer* timer;
    char* file_path;
    Storage* storage;
    AnimFile* file;
    AnimPlayerFrameCallback callback;
    void* context;
};

extern const TkClass anim_player_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

AnimPlayer* anim_player_alloc(Widget* parent);
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);
// The open file, or null.
AnimFile* anim_player_get_file(AnimPlayer* player);
// Loads and starts playing the section "default" in a loop. The path already shown does nothing
// (the answer says whether it is loaded); a file that cannot be opened shows the load-error
// picture (false); null clears the player (false).
bool anim_player_set_source(AnimPlayer* player, const char* file_path);
// False without a file or without that section.
bool anim_player_set_section(AnimPlayer* player, uint8_t flags, const char* name);
// Resume (running the next frame at once) and pause; false without a file.
bool anim_player_start(AnimPlayer* player);
bool anim_player_pause(AnimPlayer* player);
// A null callback with a context is a failed check.
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);

#ifdef __cplusplus
}
#endif
