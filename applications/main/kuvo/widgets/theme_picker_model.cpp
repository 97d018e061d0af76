// The theme picker's list: a growing array of owned theme copies.
#include "widgets/theme_picker_model.h"

#include <cstdlib>

#include "dexi/core/check.h"

// Keeps pointers to theme copies in an array that doubles when full and never shrinks. Adding
// copies the theme, so the caller's object can change or be freed afterwards. Freeing the model
// releases the copies and then the array.
struct ThemePickerModel {
    KuvoTheme** items;
    size_t count;
    size_t capacity;
};

ThemePickerModel* theme_picker_model_alloc(void) {
    return static_cast<ThemePickerModel*>(calloc(1, sizeof(ThemePickerModel)));
}

void theme_picker_model_free(ThemePickerModel* model) {
    dexi_check(model != nullptr);
    for (size_t i = 0; i < model->count; ++i) kuvo_theme_free(model->items[i]);
    free(model->items);
    free(model);
}

void theme_picker_model_add_item(ThemePickerModel* model, const KuvoTheme* theme) {
    dexi_check(model != nullptr && theme != nullptr);
    if (model->count == model->capacity) {
        // Capacity goes 0, 4, 8, 16, so the fifth theme causes the second growth. Growing may move
        // the array but not the themes, so pointers from get_item stay valid until the model is
        // freed.
        model->capacity = model->capacity == 0 ? 4 : model->capacity * 2;
        model->items = static_cast<KuvoTheme**>(realloc(model->items, model->capacity * sizeof(KuvoTheme*)));
    }
    model->items[model->count++] = kuvo_theme_alloc_set(theme);
}

const KuvoTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index) {
    dexi_check(model != nullptr && index < model->count);
    return model->items[index];
}

size_t theme_picker_model_get_item_count(const ThemePickerModel* model) {
    dexi_check(model != nullptr);
    return model->count;
}

// Searches from the front, so among equal themes the earliest index is returned.
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const KuvoTheme* theme) {
    dexi_check(model != nullptr && theme != nullptr);
    for (size_t i = 0; i < model->count; ++i) {
        if (kuvo_theme_is_equal(model->items[i], theme)) return static_cast<int32_t>(i);
    }
    return -1;
}
