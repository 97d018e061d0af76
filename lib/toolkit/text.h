// Walking text as it is drawn: UTF-8 code points with the "#RRGGBB text#" recolour runs taken
// out when recolouring is on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/types.h"

struct TkTextCursor {
    const char* text;
    size_t index;
    bool recolor;
    bool in_run;
    TkColor run_color;
};

// The next visible code point (0 at the end of the text), with the run state updated.
uint32_t tk_text_next(TkTextCursor* cursor);
