// What the list module tests read back: the texts a list shows (its toolkit labels, in tree
// order) with the state each is drawn in, and the key events that no list consumed (they reach a
// receiver on the Bottom layer, as an application's own key handling would).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "input/input.h"
#include "toolkit/label.h"
#include "toolkit/object.h"

struct ShownText {
    std::string text;
    TkState state;
};

// Every label under `object` (depth first, in tree order).
inline void collect_texts(const TkObject* object, std::vector<ShownText>* out) {
    for(uint32_t i = 0; i < tk_object_get_child_count(object); i++) {
        const TkObject* child = tk_object_get_child(object, int32_t(i));
        if(tk_object_is_a(child, &tk_label_class)) out->push_back({tk_label_get_text(child), child->state});
        collect_texts(child, out);
    }
}

inline std::vector<std::string> texts_of(const TkObject* object) {
    std::vector<ShownText> shown;
    collect_texts(object, &shown);
    std::vector<std::string> texts;
    for(const ShownText& s : shown) texts.push_back(s.text);
    return texts;
}

// Key events that went past every widget and layer callback above the Bottom layer.
struct Unconsumed {
    std::vector<InputEvent> events;

    static bool receive(const InputEvent* event, void* context) {
        static_cast<Unconsumed*>(context)->events.push_back(*event);
        return true;
    }
    void install(Gui* gui) { gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdBottom), receive, this); }
    size_t take() {
        size_t count = events.size();
        events.clear();
        return count;
    }
};

// Writes a frame as a PGM (back) or PPM (front) picture into $GUI_MODULES_FRAMES, when set, so a
// person can look at what a test drew.
inline void dump_frame(const char* name, const std::vector<uint8_t>& frame, bool front) {
    const char* folder = getenv("GUI_MODULES_FRAMES");
    if(!folder) return;
    std::string path = std::string(folder) + "/" + name + (front ? ".ppm" : ".pgm");
    FILE* file = fopen(path.c_str(), "wb");
    if(!file) return;
    if(front) {
        fprintf(file, "P6 72 16 255\n");
        for(size_t i = 0; i + 2 < frame.size(); i += 3) {
            uint8_t rgb[3] = {frame[i + 2], frame[i + 1], frame[i]};
            fwrite(rgb, 1, 3, file);
        }
    } else {
        fprintf(file, "P5 160 80 255\n");
        fwrite(frame.data(), 1, frame.size(), file);
    }
    fclose(file);
}
