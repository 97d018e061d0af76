// The image module: a widget sized to its one toolkit image.
#include "gui_modules/image.h"

#include "dexi/core/check.h"
#include "gui_modules/load_error_image.h"
#include "gui_modules/module_class.h"
#include "toolkit/image.h"

// Shows a picture from a file through one inner toolkit image, created as a child when the widget
// is constructed. Public calls on an existing object check its class before they touch it. Setting
// a source clears the old picture first, and the uncached variant drops the cached entry for the
// path and then takes the same route.
struct Image {
    Widget base;
    TkObject* image;
};

namespace {

Image* as_image(Image* image) {
    dexi_check(image && tk_object_is_a(&image->base.object, &image_lvgl_class));
    return image;
}

void constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    reinterpret_cast<Image*>(object)->image = tk_image_create(object);
}

}  // namespace

MODULE_CLASS(image_lvgl_class, "image", Image, constructor, nullptr);

Image* image_alloc(Widget* parent) {
    dexi_check(parent);
    return reinterpret_cast<Image*>(tk_object_create(&image_lvgl_class, widget_get_object(parent)));
}

void image_free(Image* image) {
    tk_object_delete(&as_image(image)->base.object);
}

Widget* image_get_base(Image* image) {
    return &as_image(image)->base;
}

bool image_set_source(Image* image, const char* file_path) {
    dexi_check(file_path);
    TkObject* picture = as_image(image)->image;
    tk_image_clear(picture);
    // An accepted path is not enough: the image must also report a source afterwards, or the error
    // picture takes its place.
    if(tk_image_set_path(picture, file_path) && tk_image_has_source(picture)) return true;
    tk_image_set_descriptor(picture, load_error_image());
    return false;
}

bool image_set_source_no_cache(Image* image, const char* file_path) {
    dexi_check(file_path);
    tk_image_cache_drop(file_path);
    return image_set_source(image, file_path);
}
