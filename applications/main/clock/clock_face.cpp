// The clock face shared by the main and the clock scenes.
#include "clock/clock_face.h"

// Makes the clock view and keeps it at the local time for the scenes. The switches are copied out
// and their lock released before a caller takes the GUI lock, since the setup scene nests the two
// locks the other way round.
ClockSettings clock_face_settings(ClockApp* app) {
    dexi_mutex_acquire(app->settings_lock, DexiWaitForever);
    const ClockSettings settings = app->settings;
    dexi_mutex_release(app->settings_lock);
    return settings;
}

ClockView* clock_face_alloc(ClockApp* app, const ClockSettings& settings, Align align) {
    ClockView* view = clock_view_alloc(app->front_window);
    clock_view_set_twelve_hour(view, app->twelve_hour);
    clock_view_set_show_date(view, settings.show_date);
    clock_view_set_show_seconds(view, settings.show_seconds);
    widget_set_align(clock_view_get_base(view), align);
    return view;
}

void clock_face_refresh(ClockApp* app, ClockView* view) {
    // Read before locking, so the GUI isn't held up by the time service.
    const DateTime local = clock_get_local_time(app);
    gui_lock(app->gui);
    clock_view_set_time(view, &local);
    gui_unlock(app->gui);
}
