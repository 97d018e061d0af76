// The summary label: two parts stacked in one place, one shown; a switch fades the shown one out
// upward and the other in from below.
#include "widgets/summary_label.h"

#include <cstdio>
#include <cstdlib>

#include "dexi/core/check.h"
#include "widgets/kuvo_widget_util.h"

// Holds a tick with a count and the words "Well done!" in the same place and shows one of them.
// The shown and hidden pointers name the two parts and are swapped on each switch, at its start
// and not at its end. summary_label_set_cycles_count jumps straight to the count, while
// summary_label_switch_display cross-fades with a short rise. Both use place() to bring a part to
// a known state, whatever animation was running on it.
#define TICK_IMAGE_PATH "/ext/apps_assets/kuvo/images/tick_red_6x5.bin"

namespace {
constexpr uint32_t kSwitchMs = 250;
// Equal to the height of the base, so a part travels one full height in or out.
constexpr int32_t kRisePx = 8;
}  // namespace

struct SummaryLabel {
    Widget* base;
    TkObject* count_row;
    TkObject* count_text;
    TkObject* words;
    TkObject* shown;
    TkObject* hidden;
};

namespace {

// Runs when a fade-out has ended and hides the part that went out.
void hide_done(void* variable, void* user_data) {
    (void)user_data;
    tk_object_add_flag(static_cast<TkObject*>(variable), TkFlagHidden);
}

void place(TkObject* part, bool shown) {
    // Has to come first: a running fade or rise would overwrite the position and opacity set
    // below, and a fade-out would hide the part at its end.
    tk_animation_stop(part, nullptr);
    tk_object_align(part, TkAlignCenter, 0, 0);
    kuvo_exec_opacity(part, shown ? 255 : 0);
    if (shown) {
        tk_object_clear_flag(part, TkFlagHidden);
    } else {
        tk_object_add_flag(part, TkFlagHidden);
    }
}

}  // namespace

SummaryLabel* summary_label_alloc(Widget* parent) {
    auto* label = static_cast<SummaryLabel*>(calloc(1, sizeof(SummaryLabel)));
    label->base = kuvo_widget_create(parent);
    TkObject* base = widget_get_object(label->base);
    tk_object_set_size(base, kGuiFrontWidth, 8);
    label->count_row = kuvo_box_create(base);
    kuvo_box_set_flex(label->count_row, TkFlexFlowRow, 2);
    TkObject* tick = tk_image_create(label->count_row);
    tk_image_set_path(tick, TICK_IMAGE_PATH);
    label->count_text = kuvo_text_create(label->count_row, "", GuiFontBf5x7, kTkColorWhite);
    label->words = kuvo_text_create(base, "Well done!", GuiFontBf5x7, kTkColorWhite);
    // The words show first, since the count is empty until summary_label_set_cycles_count is
    // called.
    label->shown = label->words;
    label->hidden = label->count_row;
    place(label->words, true);
    place(label->count_row, false);
    return label;
}

void summary_label_free(SummaryLabel* label) {
    dexi_check(label != nullptr);
    // Either part may be in the middle of a switch, so both are stopped before their objects are
    // deleted.
    tk_animation_stop(label->count_row, nullptr);
    tk_animation_stop(label->words, nullptr);
    widget_free(label->base);
    free(label);
}

Widget* summary_label_get_base(SummaryLabel* label) {
    dexi_check(label != nullptr);
    return label->base;
}

void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles_count) {
    dexi_check(label != nullptr);
    // Two counts of ten digits, the slash and the terminator need 22 bytes. The same number is
    // written twice, so 5 gives "5/5".
    char text[24];
    snprintf(text, sizeof(text), "%lu/%lu", static_cast<unsigned long>(cycles_count),
             static_cast<unsigned long>(cycles_count));
    tk_label_set_text(label->count_text, text);
    label->shown = label->count_row;
    label->hidden = label->words;
    place(label->count_row, true);
    place(label->words, false);
}

void summary_label_switch_display(SummaryLabel* label) {
    dexi_check(label != nullptr);
    TkObject* incoming = label->hidden;
    TkObject* outgoing = label->shown;
    // Ends a fade-out the part may still be in and resets it to opacity 0. That also sets the
    // hidden flag, which is cleared again at once, as the part has to be drawn while it fades in.
    place(incoming, false);
    tk_object_clear_flag(incoming, TkFlagHidden);
    TkAnimationSpec fade_in = kuvo_animation(incoming, kuvo_exec_opacity, 0, 255, kSwitchMs);
    fade_in.path = TkAnimationPathEaseInOut;
    tk_animation_start(&fade_in);
    TkAnimationSpec rise_in = kuvo_animation(incoming, kuvo_exec_y, kRisePx, 0, kSwitchMs);
    rise_in.path = TkAnimationPathEaseInOut;
    tk_animation_start(&rise_in);
    // The outgoing part may still be coming in from an earlier switch; its old fade and rise would
    // work against the new ones.
    tk_animation_stop(outgoing, nullptr);
    TkAnimationSpec fade_out = kuvo_animation(outgoing, kuvo_exec_opacity, 255, 0, kSwitchMs);
    fade_out.path = TkAnimationPathEaseInOut;
    fade_out.done = hide_done;
    tk_animation_start(&fade_out);
    // Leaves the part 8 px up and hidden. Nothing moves it back here; place() does that when it is
    // next needed.
    TkAnimationSpec rise_out = kuvo_animation(outgoing, kuvo_exec_y, 0, -kRisePx, kSwitchMs);
    rise_out.path = TkAnimationPathEaseInOut;
    tk_animation_start(&rise_out);
    // Swapped while the animations still run, so a second call within the 250 ms turns the switch
    // round.
    label->shown = incoming;
    label->hidden = outgoing;
}

const char* summary_label_get_shown_text(const SummaryLabel* label) {
    dexi_check(label != nullptr);
    // count_row is a box without text of its own, so the text comes from the label inside it.
    return label->shown == label->words ? tk_label_get_text(label->words) : tk_label_get_text(label->count_text);
}
