// Objects: the nodes of a display's tree. Each has a class (a constant table with a base class),
// coordinates, flags, a state, style entries, event handlers and user data. Deleting an object
// deletes its children first and runs each class destructor from the most derived to the base;
// a delete asked for inside an event is carried out once the outermost event has returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/style.h"
#include "toolkit/types.h"

struct TkObject;
struct TkDisplay;
struct TkEvent;
struct TkGroup;

typedef void (*TkEventCallback)(TkEvent* event);

enum TkEventCode : uint8_t {
    TkEventAll,  // only as a handler's filter
    TkEventDelete,
    TkEventFocused,
    TkEventDefocused,
    TkEventSizeChanged,
    TkEventStyleChanged,
    TkEventDrawMain,       // draw the object itself (param: TkDrawContext*)
    TkEventDrawPost,       // draw over the children (scroll bars)
    TkEventGetSelfSize,    // param: TkPoint* to fill with the content's own size
    TkEventRefreshReady,   // on a display: a frame was flushed
    TkEventValueChanged,
    TkEventScroll,
    TkEventChildCreated,   // on a parent: a child was created in it (param: the child)
};

struct TkPoint {
    TkCoord x;
    TkCoord y;
};

// A class is a constant table; the instance begins with TkObject so a class's own fields follow.
struct TkClass {
    const char* name;
    const TkClass* base;
    void (*constructor)(const TkClass* klass, TkObject* object);
    void (*destructor)(const TkClass* klass, TkObject* object);
    void (*event)(const TkClass* klass, TkEvent* event);
    TkCoord width_default;   // 0: the base class's
    TkCoord height_default;
    uint32_t instance_size;  // 0: the base class's
    bool focusable;
    bool editable;
};

struct TkEvent {
    TkEventCode code;
    TkObject* target;   // the object the event is about
    TkObject* current;  // the object whose handlers run
    void* param;
    void* user_data;    // the handler's own context
    bool stop;
};

enum TkObjectFlag : uint32_t {
    TkFlagHidden = 1u << 0,
    TkFlagIgnoreLayout = 1u << 1,
    TkFlagScrollable = 1u << 2,
    TkFlagScrollOnFocus = 1u << 3,
    TkFlagSnapCenterY = 1u << 4,  // focusing a child scrolls it to the middle
    TkFlagFloating = 1u << 5,      // neither scrolled nor placed by layout
};

enum TkScrollbarMode : uint8_t {
    TkScrollbarOff,
    TkScrollbarOn,
    TkScrollbarActive,
    TkScrollbarAuto,
};

struct TkStyleEntry {
    TkStyle* style;
    TkSelector selector;
    bool is_local;
};

struct TkEventHandler {
    TkEventCallback callback;
    TkEventCode filter;
    void* user_data;
};

struct TkObject {
    const TkClass* klass;
    TkObject* parent;
    TkObject** children;
    TkDisplay* display;
    TkStyleEntry* styles;
    TkEventHandler* handlers;
    void* user_data;
    TkObject* align_base;  // aligned to this object instead of the parent
    TkGroup* group;
    TkArea coords;  // absolute, updated by layout
    TkCoord scroll_x;
    TkCoord scroll_y;
    TkCoord content_width;   // extent of the children, measured by layout
    TkCoord content_height;
    uint32_t flags;
    uint16_t child_count;
    uint16_t child_capacity;
    TkState state;
    uint8_t style_count;
    uint8_t handler_count;
    TkScrollbarMode scrollbar_mode;
    bool delete_pending;
};

// The base class of every object.
extern const TkClass tk_object_class;

// Creates an object of `klass` in `parent` (null only for a display's own layers, see display.h).
TkObject* tk_object_create(const TkClass* klass, TkObject* parent);
TkObject* tk_object_create_plain(TkObject* parent);
void tk_object_delete(TkObject* object);
void tk_object_delete_children(TkObject* object);
void tk_object_set_parent(TkObject* object, TkObject* parent);

bool tk_object_is_a(const TkObject* object, const TkClass* klass);
TkObject* tk_object_get_child(const TkObject* object, int32_t index);  // negative from the end
uint32_t tk_object_get_child_count(const TkObject* object);
int32_t tk_object_get_index(const TkObject* object);
void tk_object_move_to_index(TkObject* object, uint32_t index);

// Events: the most derived class's handler first (it calls its base explicitly), then the
// object's own handlers in the order added.
void tk_event_send(TkObject* object, TkEventCode code, void* param);
void tk_event_call_base(const TkClass* klass, TkEvent* event);
void tk_object_add_event_callback(TkObject* object, TkEventCallback callback, TkEventCode filter,
                                  void* user_data);
bool tk_object_remove_event_callback(TkObject* object, TkEventCallback callback);

// Flags, states, visibility.
void tk_object_add_flag(TkObject* object, uint32_t flags);
void tk_object_clear_flag(TkObject* object, uint32_t flags);
bool tk_object_has_flag(const TkObject* object, uint32_t flags);
void tk_object_add_state(TkObject* object, TkState state);
void tk_object_clear_state(TkObject* object, TkState state);
bool tk_object_has_state(const TkObject* object, TkState state);
void tk_object_set_user_data(TkObject* object, void* user_data);
void* tk_object_get_user_data(const TkObject* object);
// Hidden by its own flag or an ancestor's.
bool tk_object_is_visible(const TkObject* object);

// Styles: attach a shared style, or set a local value for a selector.
void tk_object_add_style(TkObject* object, TkStyle* style, TkSelector selector);
void tk_object_remove_style(TkObject* object, TkStyle* style, TkSelector selector);
void tk_object_set_style(TkObject* object, TkStyleProperty property, TkStyleValue value,
                         TkSelector selector);
void tk_object_set_style_number(TkObject* object, TkStyleProperty property, int32_t number,
                                TkSelector selector = kTkPartMain);
void tk_object_set_style_color(TkObject* object, TkStyleProperty property, TkColor color,
                               TkSelector selector = kTkPartMain);
void tk_object_set_style_font(TkObject* object, const TkFont* font,
                              TkSelector selector = kTkPartMain);
TkStyleValue tk_object_get_style(const TkObject* object, TkStyleProperty property,
                                 TkSelector part = kTkPartMain);
int32_t tk_object_get_style_number(const TkObject* object, TkStyleProperty property,
                                   TkSelector part = kTkPartMain);
TkColor tk_object_get_style_color(const TkObject* object, TkStyleProperty property,
                                  TkSelector part = kTkPartMain);
const TkFont* tk_object_get_style_font(const TkObject* object, TkSelector part = kTkPartMain);
// Tells the object that a style it uses changed: schedules layout and redraw as the property needs.
void tk_object_report_style_change(TkObject* object, TkStyleProperty property);

// Geometry (layout runs lazily before the next refresh; see tk_display_update_layout).
void tk_object_set_pos(TkObject* object, TkCoord x, TkCoord y);
void tk_object_set_x(TkObject* object, TkCoord x);
void tk_object_set_y(TkObject* object, TkCoord y);
void tk_object_set_size(TkObject* object, TkCoord width, TkCoord height);
void tk_object_set_width(TkObject* object, TkCoord width);
void tk_object_set_height(TkObject* object, TkCoord height);
void tk_object_set_align(TkObject* object, TkAlign align);
void tk_object_align(TkObject* object, TkAlign align, TkCoord x, TkCoord y);
void tk_object_align_to(TkObject* object, TkObject* base, TkAlign align, TkCoord x, TkCoord y);
TkCoord tk_object_get_width(TkObject* object);   // runs pending layout first
TkCoord tk_object_get_height(TkObject* object);
TkArea tk_object_get_coords(TkObject* object);
// The area inside the padding.
TkArea tk_object_get_content_area(const TkObject* object);

// Redraw the object's area at the next refresh.
void tk_object_invalidate(TkObject* object);
// Layout of the object's display must run again.
void tk_object_mark_layout(TkObject* object);

// Scrolling: offsets are bounded to the content.
void tk_object_scroll_by(TkObject* object, TkCoord dx, TkCoord dy);
void tk_object_scroll_to_y(TkObject* object, TkCoord y);
void tk_object_scroll_to_view(TkObject* child);
void tk_object_set_scrollbar_mode(TkObject* object, TkScrollbarMode mode);

// Objects deleted inside events are freed here; the GUI tick calls it at a safe point.
void tk_object_collect_garbage(void);
