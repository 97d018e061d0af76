// The display services the frames go to: the front LED matrix takes 24-bit frames as they are,
// the back panel converts 8-bit gray frames of the size it reports.
#include "back_display/back_display.h"
#include "dexi/core/check.h"
#include "dexi/core/record.h"
#include "front_display/front_display.h"
#include "gui/gui_i.h"

void* gui_display_driver_open(GuiDisplayId display_id) {
    dexi_check(display_id < GuiDisplayIdMAX);
    return dexi_record_open(display_id == GuiDisplayIdFront ? RECORD_FRONT_DISPLAY : RECORD_BACK_DISPLAY);
}

void gui_display_driver_size(GuiDisplayId display_id, TkCoord* width, TkCoord* height) {
    if(display_id == GuiDisplayIdFront) {
        *width = kGuiFrontWidth;
        *height = kGuiFrontHeight;
        return;
    }
    *width = TkCoord(back_display_get_width());
    *height = TkCoord(back_display_get_height());
}

void gui_display_driver_draw(const GuiDisplay* display, const uint8_t* frame) {
    if(display->id == GuiDisplayIdFront) {
        front_display_draw(static_cast<FrontDisplaySrv*>(display->driver), frame);
    } else {
        back_display_draw(static_cast<BackDisplaySrv*>(display->driver), frame);
    }
}
