// The front display's scene transitions of the timer application, by kind.
#pragma once

#include <cstdint>

#include "widgets/transition_overlay.h"

enum KuvoTransitionType : uint8_t {
    KuvoTransitionTypeDefault = 0,
    KuvoTransitionTypeAutomatic = 1,
    KuvoTransitionTypeSkip = 2,
    KuvoTransitionTypeSelect = 3,
    KuvoTransitionTypeWork = 4,
    KuvoTransitionTypeRest = 5,
    KuvoTransitionTypeWorkDone = 6,
    KuvoTransitionTypeRestDone = 7,
    KuvoTransitionTypeEnding = 8,
    KuvoTransitionTypeMax = 9,
};

// A type beyond the table is a failed check.
const TransitionOverlayPreset* kuvo_transition_preset(KuvoTransitionType type);
