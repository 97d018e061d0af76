// The class tables of the GUI modules. A module is a widget with an instance of its own; its parts
// are toolkit objects, labels or images of classes of their own that only carry the module's theme
// rules (a class is what a theme rule selects).
#pragma once

#include "gui/widget.h"
#include "toolkit/object.h"

// A module of `instance_type` (which begins with its Widget) built by `constructor_function` and
// torn down by `destructor_function` (either may be nullptr).
#define MODULE_CLASS(variable, class_name, instance_type, constructor_function, destructor_function) \
    const TkClass variable = {                                                                       \
        .name = class_name,                                                                          \
        .base = &widget_lvgl_class,                                                                  \
        .constructor = constructor_function,                                                         \
        .destructor = destructor_function,                                                           \
        .event = nullptr,                                                                            \
        .width_default = 0,                                                                          \
        .height_default = 0,                                                                         \
        .instance_size = sizeof(instance_type),                                                      \
        .focusable = false,                                                                          \
        .editable = false,                                                                           \
    }

// A part: `base_class` as it is, under a name of its own.
#define MODULE_PART_CLASS(variable, class_name, base_class) \
    const TkClass variable = {                              \
        .name = class_name,                                 \
        .base = &(base_class),                              \
        .constructor = nullptr,                             \
        .destructor = nullptr,                              \
        .event = nullptr,                                   \
        .width_default = 0,                                 \
        .height_default = 0,                                \
        .instance_size = 0,                                 \
        .focusable = false,                                 \
        .editable = false,                                  \
    }
