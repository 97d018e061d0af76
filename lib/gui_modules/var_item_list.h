// The list of adjustable values: each row is the cursor "▹", a label and an editor that shows the
// value between two arrows. Browsing, Up and Down move the focus and Ok or Start put the focused
// row into edit mode; editing, Up and Down step the value (calling the row's change callback),
// Ok or Start leave edit mode, and Back leaves it and calls the change callback once more. Back
// while browsing is left to the application.
//
// GUI lock held for every call; callbacks run in the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/widget.h"

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;
typedef struct VarItemEditor VarItemEditor;

enum VarItemType : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
};

// Item flags: the value at that end of the range reads "∞".
enum VarItemFlag : uint32_t {
    VarItemFlagMinIsInf = 1,
    VarItemFlagMaxIsInf = 2,
};

struct VarItemKeyValue {
    const char* key;  // the text shown
    int32_t value;
};

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

extern const TkClass var_item_list_lvgl_class;
extern const TkClass var_item_lvgl_class;
extern const TkClass var_item_cursor_lvgl_class;
extern const TkClass var_item_editor_lvgl_class;
extern const TkClass var_item_arrow_lvgl_class;

#ifdef __cplusplus
extern "C" {
#endif

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

// Rows start at `min`. A range whose length is not a multiple of the step, or whose max is below
// its min, stops the system with a message. Labels, suffixes and choice texts are copied; the
// suffix and the callback may be null.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context);
// Minutes, shown as "45 m", "1 h" or "1:30".
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context);
// The value is the index of the choice shown.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const choice_text[], size_t choice_count,
                                    VarItemChangeCallback callback, void* context);
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label, const char* suffix,
                                              const VarItemKeyValue choices[], size_t choice_count,
                                              VarItemChangeCallback callback, void* context);
// "Off" (0) or "On" (1).
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback,
                                  void* context);

// Clamped to the row's range; no change callback.
void var_item_set_value(VarItem* item, int32_t value);
// Selects the first index from min to max whose entry of `choices` has `value`, else the last.
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue choices[], int32_t value);
int32_t var_item_get_value(VarItem* item);
void var_item_set_flags(VarItem* item, uint32_t flags);

#ifdef __cplusplus
}
#endif
