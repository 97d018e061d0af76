// The animated title card: a centred row of an animation player and the title; the background
// player sits outside the layout, blends additively and moves the row down by a table of offsets
// as its frames pass.
#include "gui_modules/anim_title_card.h"

#include <array>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "gui_modules/anim_player.h"
#include "gui_modules/module_class.h"
#include "gui_modules/title_card_theme.h"
#include "toolkit/label.h"

// The base has to stay first, since the card, its Widget and its toolkit object are cast into one
// another. The two players and the label are created as children of the card, and the class has no
// destructor of its own.
struct AnimTitleCard {
    Widget base;
    AnimPlayer* background_anim;
    AnimPlayer* icon_anim;
    TkObject* title_label;
};

namespace {

constexpr const char* kTag = "AnimTitleCard";
constexpr const char* kBackgroundPath = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";
// How far the icon and title sit below their place on each frame of the wave (0 beyond).
constexpr std::array<int8_t, 30> kWaveOffsets = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};

AnimTitleCard* as_card(AnimTitleCard* card) {
    dexi_check(card && tk_object_is_a(&card->base.object, &anim_title_card_lvgl_class));
    return card;
}

// Runs after each frame of the wave and gives the icon and the title the same offset, so they move
// as one. Frame 1 gives 0, frame 6 gives 2, frame 24 gives 1, and frame 30 is past the table and
// gives 0. A frame that reports an error leaves the row where it is.
void background_frame(AnimPlayer* player, AnimFileFrameInfo info, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    if(info.flags & AnimFileFrameFlagError) return;
    const int32_t offset = info.index < kWaveOffsets.size() ? kWaveOffsets[info.index] : 0;
    tk_object_set_style_number(widget_get_object(anim_player_get_base(card->icon_anim)), TkStyleTranslateY, offset);
    tk_object_set_style_number(card->title_label, TkStyleTranslateY, offset);
    // Pausing stops the ticks and with them this callback, until
    // anim_title_card_run_background_anim shows and starts the player again.
    if(info.flags & AnimFileFrameFlagFinished) {
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_pause(player);
    }
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    auto* card = reinterpret_cast<AnimTitleCard*>(object);
    auto* self = reinterpret_cast<Widget*>(object);
    title_card_make_row(object);
    card->background_anim = anim_player_alloc(self);
    Widget* background = anim_player_get_base(card->background_anim);
    // Outside the layout the wave takes no space in the row, so the icon and title are placed as
    // if it were not there.
    widget_set_ignore_layout(background, true);
    widget_set_visible(background, false);
    widget_set_blend_mode(background, WidgetBlendModeAdditive);
    anim_player_set_source(card->background_anim, kBackgroundPath);
    // Loading starts playback, so the pause has to follow set_source; before it there is no file
    // and pause would do nothing.
    anim_player_pause(card->background_anim);
    // The callback uses icon_anim and title_label, which are created just below. The player is
    // paused here, so no frame arrives before they exist.
    anim_player_set_frame_callback(card->background_anim, background_frame, card);
    card->icon_anim = anim_player_alloc(self);
    card->title_label = tk_object_create(&anim_title_card_label_lvgl_class, object);
    tk_object_set_style_color(card->title_label, TkStyleTextColor, kTkColorWhite);
    tk_object_set_style_number(card->title_label, TkStyleTextOpacity, kTkOpacityCover);
    tk_label_set_text(card->title_label, "");
}

}  // namespace

MODULE_CLASS(anim_title_card_lvgl_class, "anim_title_card", AnimTitleCard, constructor, nullptr);

MODULE_PART_CLASS(anim_title_card_label_lvgl_class, "anim_title_card_label", tk_label_class);

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    dexi_check(parent);
    title_card_theme_apply(parent);
    return reinterpret_cast<AnimTitleCard*>(
        tk_object_create(&anim_title_card_lvgl_class, widget_get_object(parent)));
}

void anim_title_card_free(AnimTitleCard* card) {
    tk_object_delete(&as_card(card)->base.object);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    return &as_card(card)->base;
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* file_path) {
    dexi_check(file_path);
    anim_player_set_source(as_card(card)->icon_anim, file_path);
    // set_source starts the "default" section in a loop, and this holds it until
    // anim_title_card_run_icon_anim. With the path already loaded, set_source changes nothing, but
    // the pause still stops an icon that is running.
    anim_player_pause(card->icon_anim);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* title) {
    dexi_check(title);
    tk_label_set_text(as_card(card)->title_label, title);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section) {
    dexi_check(section);
    // No loop flag, so the section plays once, unlike the loop that loading selects. This also
    // fails when no icon file is open; then the line is logged and the start below does nothing.
    if(!anim_player_set_section(as_card(card)->icon_anim, AnimFilePlayFlagNone, section)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "icon doesn't have \"%s\" section", section);
    }
    anim_player_start(card->icon_anim);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    AnimPlayer* background = as_card(card)->background_anim;
    widget_set_visible(anim_player_get_base(background), true);
    // Loading selected "default" as a loop. Selecting it again without the loop flag makes it a
    // single pass, whose finished flag lets background_frame hide and pause the wave.
    if(!anim_player_set_section(background, AnimFilePlayFlagNone, "default")) {
        dexi_log_print_format(DexiLogLevelError, kTag, "failed to reset icon animation");
    }
    anim_player_start(background);
}
