// The Timer scene's choices of indicator preset, transition and label tweaks.
#include "kuvo/kuvo_timer_view.h"

#include "dexi/core/check.h"

// Decides what the timer scene shows from plain arguments; the three functions share no state and
// can be called in any order. The preset choice tests the state first: Rest uses its own preset
// under any theme, and only Work looks further. In Work a non-default theme fills the caller's
// `custom` and ignores the mode, so that result lasts only as long as `custom` does. The other two
// functions answer yes or no from the same theme flag and state.
const TimerIndicatorPreset* kuvo_timer_view_indicator_preset(const KuvoThemeInfo* theme, bool is_default_theme,
                                                             KuvoTimerState state, KuvoTimerMode mode,
                                                             TimerIndicatorPreset* custom) {
    dexi_check(theme != nullptr && custom != nullptr);
    if (state == KuvoTimerStateRest) return &timer_indicator_preset_rest;
    if (state != KuvoTimerStateWork) return nullptr;
    if (!is_default_theme) {
        *custom = {};
        // After the reset only the slot for this artwork type is filled, so a reused `custom`
        // keeps nothing from an earlier theme.
        switch (theme->bg_type) {
        case KuvoThemeFileTypeImage:
            custom->foreground_config.image_path = theme->bg_path;
            break;
        case KuvoThemeFileTypeAnim:
            custom->background_config.anim_path = theme->bg_path;
            break;
        case KuvoThemeFileTypeLottieAnim:
            custom->progress_config.lottie_path = theme->bg_path;
            break;
        default:
            dexi_crash("Invalid KuvoThemeFileType value");
        }
        return custom;
    }
    return mode == KuvoTimerModeInfinite ? &timer_indicator_preset_open_work : &timer_indicator_preset_work;
}

bool kuvo_timer_view_uses_transition(bool is_default_theme, KuvoTimerState state, KuvoTimerMode mode,
                                     KuvoTimerMode previous_mode) {
    const bool countdown = mode == KuvoTimerModeSimple || mode == KuvoTimerModeInterval;
    // With the default theme in Work, Infinite to Simple gives true, while Simple to Interval
    // gives false because no open run came before.
    return is_default_theme && state == KuvoTimerStateWork && countdown && previous_mode == KuvoTimerModeInfinite;
}

bool kuvo_timer_view_has_label_tweaks(bool is_default_theme, KuvoTimerState state) {
    return !is_default_theme && state == KuvoTimerStateWork;
}
