// The animation player. The canvas is a child of the widget and sizes it; its buffer is resized
// for each file, which decodes straight into it. The storage record is held while the player lives.
#include "gui_modules/anim_player.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "gui_modules/load_error_image.h"
#include "gui_modules/module_class.h"
#include "storage/storage.h"
#include "toolkit/canvas.h"

namespace {

AnimPlayer* as_player(AnimPlayer* player) {
    dexi_check(player && tk_object_is_a(&player->base.object, &anim_player_lvgl_class));
    return player;
}

// Runs once per display frame in the GUI thread. It advances the file one frame, which decodes
// into the canvas buffer, so the canvas only needs redrawing afterwards. The frame callback comes
// last and nothing here touches the player after it, so a callback may pause the player, as the
// title card's does when its wave ends.
void tick(TkTimer* timer) {
    auto* player = static_cast<AnimPlayer*>(tk_timer_get_user_data(timer));
    if(!player->file) return;
    AnimFileFrameInfo info = anim_file_frame(player->file);
    // A tick on which the stored picture stays costs no redraw.
    if(!(info.flags & AnimFileFrameFlagNoChange)) tk_object_invalidate(player->canvas);
    if(player->callback) player->callback(player, info, player->context);
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* player = reinterpret_cast<AnimPlayer*>(object);
    player->canvas = tk_canvas_create(object);
    player->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    // The period of 1000 ms only fills the argument. The timer is paused at once, and load sets
    // the real period before the first resume.
    player->timer = tk_timer_create(tick, 1000, player);
    tk_timer_pause(player->timer);
}

// Leaves the player without a file or path, so the next set_source with a path is a real load. The
// canvas buffer stays, because the canvas still points at it until load gives it another.
void forget_file(AnimPlayer* player) {
    if(player->file) anim_file_free(player->file);
    player->file = nullptr;
    free(player->file_path);
    player->file_path = nullptr;
}

void destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* player = reinterpret_cast<AnimPlayer*>(object);
    // The timer goes first so that no tick can reach a closed file. The file is closed before the
    // buffer it decodes into is freed, and before the storage record it was opened through is
    // given back.
    tk_timer_delete(player->timer);
    forget_file(player);
    free(player->canvas_buffer);
    player->canvas_buffer = nullptr;
    dexi_record_close(RECORD_STORAGE);
}

// Two nulls count as the same path and a null never equals a string, so strcmp is not reached with
// a null.
bool same_path(const char* a, const char* b) {
    if(!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

// Expects forget_file to have run and file_path to be set. On failure the path stays set while the
// file is null, so asking for the same path again returns false without another attempt. Setting
// null or another path first makes it try again.
bool load(AnimPlayer* player, const char* file_path) {
    player->file = anim_file_alloc(player->storage, file_path);
    if(!player->file) {
        tk_image_set_descriptor(player->canvas, load_error_image());
        return false;
    }
    AnimFileInfo info = anim_file_info(player->file);
    free(player->canvas_buffer);
    player->canvas_buffer = static_cast<uint8_t*>(calloc(1, info.out_buffer_size));
    anim_file_set_out_buf(player->file, player->canvas_buffer);
    tk_canvas_set_buffer(player->canvas, player->canvas_buffer, uint16_t(info.width), uint16_t(info.height),
                         TkColorFormatRgb888);
    anim_file_set_section(player->file, AnimFilePlayFlagLoop, "default");
    // The file refuses a frame rate of 0 when it opens, so the period is never 0.
    tk_timer_set_period(player->timer, 1000 / info.fps);
    // Start makes the timer due at once, so the buffer, section and period have to be in place
    // before it. The period is whole milliseconds: 30 frames per second gives 1000 / 30 = 33 ms.
    anim_player_start(player);
    return true;
}

}  // namespace

MODULE_CLASS(anim_player_lvgl_class, "anim_player", AnimPlayer, constructor, destructor);

AnimPlayer* anim_player_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<AnimPlayer*>(tk_object_create(&anim_player_lvgl_class, widget_get_object(parent)));
}

void anim_player_free(AnimPlayer* player) {
    tk_object_delete(&as_player(player)->base.object);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    return &as_player(player)->base;
}

AnimFile* anim_player_get_file(AnimPlayer* player) {
    return as_player(player)->file;
}

bool anim_player_set_source(AnimPlayer* player, const char* file_path) {
    as_player(player);
    // The same path leaves playback as it is: a paused player stays paused and the section is not
    // changed.
    if(same_path(player->file_path, file_path)) return player->file != nullptr;
    // Must come before forget_file, because pause does nothing once the file is null and the timer
    // would keep running.
    anim_player_pause(player);
    forget_file(player);
    if(!file_path) {
        tk_image_clear(player->canvas);
        return false;
    }
    player->file_path = strdup(file_path);
    return load(player, file_path);
}

// Changes only what the file plays, not the timer: a paused player stays paused until
// anim_player_start.
bool anim_player_set_section(AnimPlayer* player, uint8_t flags, const char* name) {
    dexi_check(name);
    if(!as_player(player)->file) return false;
    return anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    if(!as_player(player)->file) return false;
    tk_timer_resume(player->timer);
    // Without this the first frame would wait a full period after the resume.
    tk_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    if(!as_player(player)->file) return false;
    tk_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    as_player(player);
    dexi_check(callback || !context);
    player->callback = callback;
    player->context = context;
}
