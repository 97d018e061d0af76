// The transition presets: kind, blend, timings, press effect and mask (or colour) of each.
#include "kuvo/kuvo_transitions.h"

#include "dexi/core/check.h"

// Maps a transition type to a fixed preset by direct array lookup. The table is built at compile
// time and the returned pointer refers to it, so callers neither free nor change it. The macro
// joins string literals, so its argument must be a literal file name.
#define MASK(name) "/ext/apps_assets/kuvo/animations/" name

namespace {

constexpr Color kBlack = {0, 0, 0, 255};
constexpr TransitionOverlayKind kMask = TransitionOverlayKindMask;
constexpr TransitionOverlayBlend kAdd = TransitionOverlayBlendAdd;

// Rows carry no type, so their order must follow KuvoTransitionType: Select is 3 and picks the
// fourth row, with 100 and 1000 as timings. A row left out would shift the later types and leave
// the last one zeroed.
constexpr TransitionOverlayPreset kPresets[KuvoTransitionTypeMax] = {
    {TransitionOverlayKindColor, TransitionOverlayBlendNormal, 200, 200, false, nullptr, kBlack},
    {kMask, TransitionOverlayBlendMultiply, 340, 340, false, MASK("transition_oval_72x16.anim"), kBlack},
    {kMask, kAdd, 250, 250, false, MASK("transition_skip_72x16.anim"), kBlack},
    {kMask, kAdd, 100, 1000, true, MASK("transition_select_72x16.anim"), kBlack},
    {kMask, kAdd, 100, 1000, true, MASK("transition_select_red_72x16.anim"), kBlack},
    {kMask, kAdd, 100, 1000, true, MASK("transition_select_green_72x16.anim"), kBlack},
    {kMask, kAdd, 134, 500, false, MASK("transition_done_kuvo_72x16.anim"), kBlack},
    {kMask, kAdd, 134, 500, false, MASK("transition_done_rest_72x16.anim"), kBlack},
    {kMask, kAdd, 125, 125, false, MASK("transition_flash_72x16.anim"), kBlack},
};

}  // namespace

const TransitionOverlayPreset* kuvo_transition_preset(KuvoTransitionType type) {
    // KuvoTransitionTypeMax (9) is itself refused, since the last valid index is 8.
    dexi_check(type < KuvoTransitionTypeMax);
    return &kPresets[type];
}
