// The back display service ("BackDisplaySrv", record "back_display"): the owner-facing 160 x 80
// grayscale panel. Frames are 8-bit gray, row by row; they are packed to 4 bits into a draw
// buffer and reach the panel at its next frame signal, never in the middle of a refresh.
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

struct BackDisplayContrast {
    uint8_t val;
};

#ifdef __cplusplus
extern "C" {
#endif

// Service thread "BackDisplaySrv".
int32_t back_display_srv(void* context);

// Any thread: converts the frame (width x height bytes) into the draw buffer and returns.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);
void back_display_set_contrast(BackDisplaySrv* instance, BackDisplayContrast contrast);
// Counted: each true adds a sleep holder, each false removes one; the panel sleeps while any holds.
void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep);
size_t back_display_get_width(void);
size_t back_display_get_height(void);

#ifdef __cplusplus
}
#endif
