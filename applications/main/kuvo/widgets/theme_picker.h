// The theme picker (front or back display): the current theme's artwork between two arrows; the
// wheel moves through the themes, Ok, Back or Start chooses. GUI lock held for every call.
#pragma once

#include <cstdint>

#include "gui/widget.h"
#include "widgets/theme_picker_model.h"

typedef struct ThemePicker ThemePicker;
typedef void (*ThemePickerCallback)(uint32_t index, void* context);

ThemePicker* theme_picker_alloc(Widget* parent);
void theme_picker_free(ThemePicker* picker);
Widget* theme_picker_get_base(ThemePicker* picker);
// The model stays the caller's and must outlive the picker.
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model);
void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context);
void theme_picker_set_current_item(ThemePicker* picker, uint32_t index);
uint32_t theme_picker_get_current_item(const ThemePicker* picker);
// Handles a key as the picker does when it has the input (true when consumed).
bool theme_picker_input(ThemePicker* picker, const InputEvent* event);
