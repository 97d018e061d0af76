// The soft-off thread: it gives up its loader priority (nothing of it matters to other parts) and
// sleeps on its exit flag while the animation plays.
#include "soft_off/soft_off_app.h"

#include "back_display/back_display.h"
#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "dexi/core/thread.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "gui_modules/anim_player.h"
#include "loader/loader.h"

namespace {

// Darkens the back display, plays one animation on the front and blocks until the exit signal
// raises the flag. The signal callback does nothing but set that flag, so the thread itself undoes
// the set-up: it frees the player, wakes the back display and closes the records.
constexpr uint32_t kFlagExit = 1;

bool on_signal(uint32_t signal, void*, void* context) {
    if (signal != DexiSignalExit) return false;
    dexi_thread_flags_set(*static_cast<DexiThreadId*>(context), kFlagExit);
    return true;
}

}  // namespace

int32_t soft_off_app(void*) {
    auto* loader = static_cast<Loader*>(dexi_record_open(RECORD_LOADER));
    loader_set_priority(loader, 0);
    auto* gui = static_cast<Gui*>(dexi_record_open(RECORD_GUI));
    auto* back_display = static_cast<BackDisplaySrv*>(dexi_record_open(RECORD_BACK_DISPLAY));
    back_display_sleep_mode(back_display, true);

    DexiThreadId self = dexi_thread_get_current_id();
    DexiThread* thread = dexi_thread_get_current();
    // The callback gets the address of a local variable, so it has to be cleared before this
    // function returns.
    dexi_thread_set_signal_callback(thread, on_signal, &self);

    gui_lock(gui);
    AnimPlayer* animation = anim_player_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    // If the animation cannot be loaded, the screen stays up without it and still waits for the
    // exit signal.
    if (anim_player_set_source(animation, SOFT_OFF_ANIMATION_PATH)) {
        anim_player_set_section(animation, AnimFilePlayFlagNone, "default");
    }
    gui_unlock(gui);

    const uint32_t flags = dexi_thread_flags_wait(kFlagExit, DexiFlagWaitAny, DexiWaitForever);
    dexi_check((flags & kFlagExit) && !(flags & DexiFlagError));
    dexi_thread_set_signal_callback(thread, nullptr, nullptr);

    gui_lock(gui);
    anim_player_free(animation);
    gui_unlock(gui);
    back_display_sleep_mode(back_display, false);
    dexi_record_close(RECORD_BACK_DISPLAY);
    dexi_record_close(RECORD_GUI);
    dexi_record_close(RECORD_LOADER);
    return 0;
}
