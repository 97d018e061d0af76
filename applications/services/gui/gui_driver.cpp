// Where finished frames go. The display services take the frame as is and convert it themselves;
// until they are part of the image, frames stay in the GUI's buffers (read through
// gui_display_get_frame_buffer).
#include "gui/gui_i.h"

void gui_display_driver_draw(GuiDisplayId display_id, const uint8_t* frame, uint32_t size) {
    (void)display_id;
    (void)frame;
    (void)size;
}
