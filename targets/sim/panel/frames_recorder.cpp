// Writes the displays' pictures when they change. The models call the listeners on their own
// threads; one lock keeps the writers and the lists of kept files in order.
#include "panel/frames_recorder.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>

#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "models/status_lights/status_lights_model.h"
#include "panel/panel_render.h"

namespace {

// Turns picture changes of the two displays into PNG files and deletes the oldest sets beyond a
// cap. frames_recorder_start stores the folder and the cap before it hooks up the listeners, so a
// listener finds both set. A listener copies its picture, takes the lock, names the files by
// device time and hands them to record, which writes them and trims that display's list.
// Screenshots take another path: they are scheduled on the machine and enter neither list, so the
// cap does not remove them.
struct Recorder {
    std::mutex lock;
    std::string folder;
    size_t keep = kFramesKeepDefault;
    std::deque<std::vector<std::string>> front_files;
    std::deque<std::vector<std::string>> back_files;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Cuts the time to whole thousands and pads to eight digits, so names sort by time: 1234567 gives
// "00001234".
std::string stamp(MachineTime when) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llu", static_cast<unsigned long long>(when / 1000));
    return text;
}

void write(const std::string& path, const PngImage& image) {
    std::string error;
    if (!png_file_write(path, image, &error)) std::fprintf(stderr, "orvex_sim: %s: %s\n", path.c_str(), error.c_str());
}

// Writes one set of files and forgets the oldest sets beyond the cap.
void record(std::deque<std::vector<std::string>>& kept, std::vector<std::pair<std::string, PngImage>> files) {
    // The caller holds the lock, as the folder, the cap and `kept` are used here without taking
    // it.
    Recorder& r = recorder();
    std::vector<std::string> names;
    for (auto& [name, image] : files) {
        const std::string path = r.folder + "/" + name;
        write(path, image);
        names.push_back(path);
    }
    // The files were overwritten under their old names; a second entry would let trimming delete
    // them while the newer entry still lists them.
    if (!kept.empty() && kept.back() == names) return;  // the same device millisecond again
    kept.push_back(names);
    // The cap counts sets, not files: 500 front sets are 1000 files.
    while (kept.size() > r.keep) {
        for (const std::string& old : kept.front()) std::remove(old.c_str());
        kept.pop_front();
    }
}

void front_changed() {
    Recorder& r = recorder();
    const PngImage front = panel_front_image();
    std::lock_guard<std::mutex> guard(r.lock);
    const std::string name = "front-" + stamp(machine_now());
    record(r.front_files, {{name + ".png", front}, {name + "-leds.png", panel_render_front_leds(front, kFramesLedCell)}});
}

void back_changed() {
    Recorder& r = recorder();
    const PngImage back = panel_back_image();
    std::lock_guard<std::mutex> guard(r.lock);
    record(r.back_files, {{"back-" + stamp(machine_now()) + ".png", back}});
}

}  // namespace

bool frames_recorder_start(const std::string& folder, size_t keep) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Success means that a directory is there now; `error` only selects the overload that does not
    // throw.
    if (!std::filesystem::is_directory(folder)) return false;
    Recorder& r = recorder();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.folder = folder;
        // With a cap of 0, record would delete each set right after writing it.
        r.keep = keep == 0 ? 1 : keep;
    }
    led_matrix_set_change_listener(front_changed);
    oled_set_change_listener(back_changed);
    return true;
}

void frames_recorder_screenshot_at(MachineTime when, const std::string& folder) {
    machine_schedule_at(when, [when, folder] {
        // With no folder and `when` at 1500000 this is "./screenshot-00001500".
        const std::string base = (folder.empty() ? std::string(".") : folder) + "/screenshot-" + stamp(when);
        const PngImage front = panel_front_image();
        write(base + "-front.png", front);
        write(base + "-front-leds.png", panel_render_front_leds(front, kFramesLedCell));
        write(base + "-back.png", panel_back_image());
        // The status lights as they shine then: one pixel a light, left to right.
        PngImage lights{kStatusLightCount, 1, 3, {}};
        for (const StatusLightRgb& light : status_lights_model_colors(when)) {
            lights.pixels.insert(lights.pixels.end(), {light.r, light.g, light.b});
        }
        write(base + "-lights.png", lights);
    });
}
