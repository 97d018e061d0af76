// The elements array: a growable array of CanvasElement whose texts are its own copies.
#include "canvas/canvas_element.h"

#include <cstdlib>
#include <cstring>

namespace {

// Manages arrays of drawing elements that own their texts: appending grows the array, copying
// duplicates each text, and freeing releases the texts before the array.
char* copy_text(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// Frees the texts only; the element itself is part of the array's block.
void free_element(CanvasElement* element) {
    free(element->id);
    free(element->file_path);
    free(element->section);
    free(element->text);
}

}  // namespace

CanvasElements* canvas_elements_alloc(void) { return static_cast<CanvasElements*>(calloc(1, sizeof(CanvasElements))); }

void canvas_elements_free(CanvasElements* elements) {
    if (elements == nullptr) return;
    for (size_t i = 0; i < elements->count; i++) free_element(&elements->items[i]);
    free(elements->items);
    free(elements);
}

// Capacity goes 4, 8, 16 and so on. Growing moves the array, so a pointer returned earlier is
// valid only until the next append.
CanvasElement* canvas_elements_append(CanvasElements* elements) {
    if (elements->count == elements->capacity) {
        size_t capacity = elements->capacity == 0 ? 4 : elements->capacity * 2;
        auto* items = static_cast<CanvasElement*>(calloc(capacity, sizeof(CanvasElement)));
        // The text pointers move over with the bytes, so only the old block is freed, not the
        // texts.
        if (elements->count > 0) memcpy(items, elements->items, elements->count * sizeof(CanvasElement));
        free(elements->items);
        elements->items = items;
        elements->capacity = capacity;
    }
    CanvasElement* element = &elements->items[elements->count++];
    *element = CanvasElement{};
    return element;
}

CanvasElements* canvas_elements_copy(const CanvasElements* elements) {
    CanvasElements* copy = canvas_elements_alloc();
    for (size_t i = 0; i < elements->count; i++) {
        const CanvasElement& from = elements->items[i];
        CanvasElement* to = canvas_elements_append(copy);
        *to = from;
        // The assignment above copied the pointers as well; each is replaced here, or both arrays
        // would free the same text.
        to->id = copy_text(from.id);
        to->file_path = copy_text(from.file_path);
        to->section = copy_text(from.section);
        to->text = copy_text(from.text);
    }
    return copy;
}
