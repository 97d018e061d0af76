// Displays: each has a full-frame buffer (direct mode), a screen and three transparent layers
// (bottom, top, system), a theme and a short list of invalidated areas. A refresh redraws only the
// invalidated areas (layers bottom, screen, top, system, each object back to front) and then hands
// the whole buffer to the flush callback.
#pragma once

#include <cstdint>

#include "toolkit/object.h"
#include "toolkit/types.h"

struct TkFont;
struct TkTheme;

// Called with the whole buffer after each refresh that drew something.
typedef void (*TkFlushCallback)(TkDisplay* display, const TkArea* area, uint8_t* buffer,
                                void* context);

// Applies a display's look to each object when it is created (after its class constructors).
struct TkTheme {
    void (*apply)(const TkTheme* theme, TkObject* object);
    const TkFont* font_small;
    const TkFont* font_normal;
    const TkFont* font_large;
    void* user_data;
};

constexpr uint8_t kTkDisplayInvalidAreasMax = 8;
constexpr uint8_t kTkDisplayHandlersMax = 4;

struct TkDisplay {
    TkCoord width;
    TkCoord height;
    TkColorFormat format;
    uint8_t* buffer;  // owned by the caller
    uint32_t stride;  // bytes per row
    TkObject* screen;
    TkObject* bottom_layer;
    TkObject* top_layer;
    TkObject* system_layer;
    const TkTheme* theme;
    TkFlushCallback flush;
    void* flush_context;
    TkArea invalid_areas[kTkDisplayInvalidAreasMax];
    uint8_t invalid_count;
    bool layout_dirty;
    bool refreshing;
    TkEventHandler handlers[kTkDisplayHandlersMax];
    uint8_t handler_count;
};

// `buffer` holds height × stride bytes of `format` (RGB888 or L8).
TkDisplay* tk_display_create(TkCoord width, TkCoord height, TkColorFormat format, uint8_t* buffer,
                             uint32_t stride);
void tk_display_delete(TkDisplay* display);
void tk_display_set_flush_callback(TkDisplay* display, TkFlushCallback flush, void* context);
// Applies to objects created afterwards; the layers get it at once.
void tk_display_set_theme(TkDisplay* display, const TkTheme* theme);
// The theme's normal font, or the default font without a theme.
const TkFont* tk_display_get_font(const TkDisplay* display);

TkObject* tk_display_get_screen(TkDisplay* display);
TkObject* tk_display_get_top_layer(TkDisplay* display);
TkObject* tk_display_get_system_layer(TkDisplay* display);
TkObject* tk_display_get_bottom_layer(TkDisplay* display);

void tk_display_invalidate_area(TkDisplay* display, const TkArea* area);
void tk_display_invalidate(TkDisplay* display);
// Runs pending layout now (size-changed events fire here).
void tk_display_update_layout(TkDisplay* display);
// Lays out, redraws the invalidated areas and flushes; false when nothing needed drawing.
bool tk_display_refresh(TkDisplay* display);
// True while a frame is being drawn, or while a drawing canvas holds the display (see canvas).
bool tk_display_is_refreshing(const TkDisplay* display);
void tk_display_set_refreshing(TkDisplay* display, bool refreshing);
uint8_t* tk_display_get_buffer(TkDisplay* display);
// TkEventRefreshReady after every flush; the event's param is the display.
void tk_display_add_event_callback(TkDisplay* display, TkEventCallback callback, void* user_data);
void tk_display_remove_event_callback(TkDisplay* display, TkEventCallback callback);
// Removes the one handler added with both this callback and this user data (several objects of a
// class may each have added the same callback).
void tk_display_remove_event_callback_with_data(TkDisplay* display, TkEventCallback callback, void* user_data);

// Every display in creation order (for the periodic handler).
uint32_t tk_display_count(void);
TkDisplay* tk_display_at(uint32_t index);
