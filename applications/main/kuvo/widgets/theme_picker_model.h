// The list of themes the theme picker offers: owned copies, shared by the front and back pickers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "widgets/kuvo_theme.h"

typedef struct ThemePickerModel ThemePickerModel;

#ifdef __cplusplus
extern "C" {
#endif

ThemePickerModel* theme_picker_model_alloc(void);
void theme_picker_model_free(ThemePickerModel* model);
// Keeps a copy of `theme`.
void theme_picker_model_add_item(ThemePickerModel* model, const KuvoTheme* theme);
// An index beyond the count is a failed check.
const KuvoTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index);
size_t theme_picker_model_get_item_count(const ThemePickerModel* model);
// The index of the theme with the same name, -1 when there is none.
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const KuvoTheme* theme);

#ifdef __cplusplus
}
#endif
