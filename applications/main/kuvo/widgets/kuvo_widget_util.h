// Small pieces the timer's widgets are built from: transparent boxes, texts, flex rows and the
// animation setters, so that each widget file reads as its layout and its timings.
#pragma once

#include <cstdint>

#include "gui/gui.h"
#include "gui/widget.h"
#include "gui_modules/anim_player.h"
#include "toolkit/canvas.h"
#include "toolkit/label.h"
#include "toolkit/snapshot.h"
#include "toolkit/toolkit.h"

// A transparent object without padding or border, sized to its content.
TkObject* kuvo_box_create(TkObject* parent);
// A flex row or column of `gap` pixels.
void kuvo_box_set_flex(TkObject* box, TkFlexFlow flow, int32_t gap);
TkObject* kuvo_text_create(TkObject* parent, const char* text, GuiFont font, TkColor color);
// A plain background: colour, opacity, vertical gradient to `gradient` when it differs.
void kuvo_object_set_fill(TkObject* object, TkColor color, TkColor gradient, uint8_t opacity = 255);
// A bare Widget sized to its content (the base of each of the application's widgets).
Widget* kuvo_widget_create(Widget* parent);

TkAnimationSpec kuvo_animation(void* variable, TkAnimationExec exec, int32_t start, int32_t end,
                               uint32_t duration_ms, uint32_t delay_ms = 0);
TkAnimationSpec kuvo_animation_bezier(void* variable, TkAnimationExec exec, int32_t start, int32_t end,
                                      uint32_t duration_ms, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Animation setters on a TkObject.
void kuvo_exec_x(void* object, int32_t value);
void kuvo_exec_y(void* object, int32_t value);
void kuvo_exec_width(void* object, int32_t value);
void kuvo_exec_opacity(void* object, int32_t value);
void kuvo_exec_background_opacity(void* object, int32_t value);

// A full-size picture of the front display's last frame, for overlays that freeze the screen.
struct KuvoSnapshot {
    TkObject* canvas;
    uint8_t* buffer;
};
void kuvo_snapshot_create(KuvoSnapshot* snapshot, TkObject* parent);
void kuvo_snapshot_free(KuvoSnapshot* snapshot);
// The base of an overlay that freezes the front display: a hidden, floating widget of the display's
// size whose first child is `snapshot`.
Widget* kuvo_overlay_create(Widget* parent, KuvoSnapshot* snapshot);
// Copies the display's last frame; blur passes and darkening as the overlay wants them.
void kuvo_snapshot_capture(KuvoSnapshot* snapshot, uint32_t blur_passes, uint8_t dim);

// An animation player of the ".anim" file `path` in `parent`, playing its "default" section in a
// loop or once (then holding the last picture).
AnimPlayer* kuvo_anim_create(Widget* parent, const char* path, bool once);
// Plays `section` again from its first picture.
void kuvo_anim_restart(AnimPlayer* player, const char* section, bool once);
