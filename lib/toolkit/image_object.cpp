// The image class: shows a descriptor or a cached file, sized to the picture (times its scale)
// unless given a size, drawn at the top left of its content area.
#include <cstdlib>

#include "dexi/core/check.h"
#include "toolkit/draw.h"
#include "toolkit/image.h"
#include "toolkit/image_i.h"

namespace {

// Checked cast from the generic object. The cast works because TkObject is the first field of
// TkImage, and dropping const lets const getters such as tk_image_has_source share it.
TkImage* as_image(const TkObject* object) {
    dexi_check(object && tk_object_is_a(object, &tk_image_class));
    return reinterpret_cast<TkImage*>(const_cast<TkObject*>(object));
}

void draw(TkImage* image, const TkDrawContext* context) {
    if(!image->descriptor) return;
    TkObject* object = &image->object;
    TkImageDrawDescriptor descriptor{};
    descriptor.opacity = TkOpacity(tk_object_get_style_number(object, TkStyleImageOpacity));
    descriptor.recolor = tk_object_get_style_color(object, TkStyleImageRecolor);
    descriptor.recolor_opacity = TkOpacity(tk_object_get_style_number(object, TkStyleImageRecolorOpacity));
    descriptor.scale = image->scale;
    TkArea inner = tk_object_get_content_area(object);
    TkDrawContext clipped = *context;
    // The clip is narrowed in a local copy of the context, so a picture larger than the content
    // area is cut there while the caller's clip stays as it was.
    if(!tk_area_intersect(&clipped.clip, context->clip, inner)) return;
    tk_draw_image(&clipped, &inner, image->descriptor, &descriptor);
}

void image_event(const TkClass* klass, TkEvent* event) {
    TkImage* image = as_image(event->target);
    // The size query is answered here without asking the base class. A 20 × 10 picture at scale 2
    // reports 40 × 20, and an image without a source reports 0 × 0.
    if(event->code == TkEventGetSelfSize) {
        auto* size = static_cast<TkPoint*>(event->param);
        size->x = image->descriptor ? image->descriptor->width * image->scale : 0;
        size->y = image->descriptor ? image->descriptor->height * image->scale : 0;
        return;
    }
    // The base class handles the event first, so the picture lands on top of whatever the base
    // draws.
    tk_event_call_base(klass, event);
    if(event->code == TkEventDrawMain) draw(image, static_cast<const TkDrawContext*>(event->param));
}

void image_constructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    as_image(object)->scale = 1;
}

// Clearing also invalidates the object and marks its layout, so it relies on the base part still
// being intact. Destructors run from the most derived class to the base, which guarantees that.
void image_destructor(const TkClass* klass, TkObject* object) {
    (void)klass;
    tk_image_clear(object);
}

// The picture and its scale decide the content size, so a change needs a new layout as well as a
// redraw.
void changed(TkImage* image) {
    tk_object_invalidate(&image->object);
    tk_object_mark_layout(&image->object);
}

}  // namespace

const TkClass tk_image_class = {
    .name = "image",
    .base = &tk_object_class,
    .constructor = image_constructor,
    .destructor = image_destructor,
    .event = image_event,
    .width_default = kTkSizeContent,
    .height_default = kTkSizeContent,
    .instance_size = sizeof(TkImage),
    .focusable = false,
    .editable = false,
};

TkObject* tk_image_create(TkObject* parent) {
    return tk_object_create(&tk_image_class, parent);
}

// Closes the cache entry if there is one. A descriptor given by the caller is only forgotten, not
// freed. Calling this on an empty image is fine.
void tk_image_clear(TkObject* object) {
    TkImage* image = as_image(object);
    if(image->entry) tk_image_cache_close(image->entry);
    image->entry = nullptr;
    image->descriptor = nullptr;
    changed(image);
}

// Only the pointer is kept, so the descriptor must outlive its use here. The clear has already
// asked for layout and redraw, which run later and then see the new descriptor.
void tk_image_set_descriptor(TkObject* object, const TkImageDescriptor* descriptor) {
    dexi_check(descriptor);
    tk_image_clear(object);
    as_image(object)->descriptor = descriptor;
}

bool tk_image_set_path(TkObject* object, const char* path) {
    dexi_check(path);
    TkImage* image = as_image(object);
    // The new entry is opened before the old one is closed, so setting the same path again looks
    // it up while it is still held. If opening fails, the old picture is cleared all the same and
    // the image ends up empty.
    TkImageCacheEntry* entry = tk_image_cache_open(path);
    tk_image_clear(object);
    if(!entry) return false;
    image->entry = entry;
    image->descriptor = tk_image_cache_descriptor(entry);
    return true;
}

bool tk_image_has_source(const TkObject* object) {
    return as_image(object)->descriptor != nullptr;
}

void tk_image_set_scale(TkObject* object, uint8_t scale) {
    dexi_check(scale == 1 || scale == 2);
    TkImage* image = as_image(object);
    image->scale = scale;
    changed(image);
}
