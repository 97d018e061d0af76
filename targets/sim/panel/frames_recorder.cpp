// Writes the displays' pictures when they change. The models call the listeners on the CPU
// thread; they only take the picture and queue it. One writer thread turns the queue into files,
// in order, so PNG encoding never holds up the device. Pictures that newer ones would push out of
// the kept number before they are written are dropped unwritten: the folder ends the same.
// One lock guards the queue and the lists of kept files.
#include "panel/frames_recorder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "models/led_matrix/led_matrix.h"
#include "models/oled/ssd1320.h"
#include "models/status_lights/status_lights_model.h"
#include "panel/panel_render.h"

namespace {

// Pictures of one display waiting for the writer beyond the kept number are dropped; with a kept
// number above this, the device waits for the writer once this many wait.
constexpr size_t kWaitingMax = 2048;
// Threads that write what still waits when the program ends.
constexpr unsigned kFinishThreads = 4;

enum class Display { Front, Back };

struct Picture {
    Display display;
    std::string name;  // without ".png"
    std::shared_ptr<const LedMatrixImage> front;
    std::shared_ptr<const OledImage> back;
    std::array<uint8_t, kOledGrayLevels> gray_table{};
};

struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::string folder;
    size_t keep = kFramesKeepDefault;
    std::deque<Picture> queue;
    std::thread writer;
    bool finishing = false;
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

// A written set of files joins the kept ones; the oldest sets beyond the cap go. In the order the
// pictures came.
void note_written(std::deque<std::vector<std::string>>& kept, const std::vector<std::string>& names) {
    Recorder& r = recorder();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!kept.empty() && kept.back() == names) return;  // the same device millisecond again
    kept.push_back(names);
    while (kept.size() > r.keep) {
        for (const std::string& old : kept.front()) std::remove(old.c_str());
        kept.pop_front();
    }
}

// Writes a picture's files; returns their paths. Any thread.
std::vector<std::string> write_picture(const Picture& picture) {
    Recorder& r = recorder();
    std::vector<std::pair<std::string, PngImage>> files;
    if (picture.display == Display::Front) {
        const PngImage front{kLedMatrixWidth, kLedMatrixHeight, 3, led_matrix_rgb_of(*picture.front)};
        files = {{picture.name + ".png", front},
                 {picture.name + "-leds.png", panel_render_front_leds(front, kFramesLedCell)}};
    } else {
        files = {{picture.name + ".png",
                  PngImage{kOledWidth, kOledHeight, 1, oled_gray8_of(*picture.back, picture.gray_table)}}};
    }
    std::vector<std::string> names;
    for (auto& [name, image] : files) {
        names.push_back(r.folder + "/" + name);
        write(names.back(), image);
    }
    return names;
}

void note_written(const Picture& picture, const std::vector<std::string>& names) {
    Recorder& r = recorder();
    note_written(picture.display == Display::Front ? r.front_files : r.back_files, names);
}

void writer_loop() {
    Recorder& r = recorder();
    std::unique_lock<std::mutex> guard(r.lock);
    for (;;) {
        r.changed.wait(guard, [&] { return !r.queue.empty() || r.finishing; });
        if (r.finishing) return;  // frames_recorder_finish writes the rest
        Picture picture = std::move(r.queue.front());
        r.queue.pop_front();
        r.changed.notify_all();
        guard.unlock();
        note_written(picture, write_picture(picture));
        guard.lock();
    }
}

// Queues a picture. Called with the lock held.
void enqueue(std::unique_lock<std::mutex>& guard, Picture picture) {
    Recorder& r = recorder();
    // A second change in the same device millisecond replaces the first, as its files would.
    for (auto it = r.queue.rbegin(); it != r.queue.rend(); ++it) {
        if (it->display != picture.display) continue;
        if (it->name == picture.name) {
            *it = std::move(picture);
            return;
        }
        break;
    }
    const auto waiting = [&] {
        size_t count = 0;
        for (const Picture& queued : r.queue) count += queued.display == picture.display;
        return count;
    };
    if (waiting() >= r.keep) {
        // The oldest waiting picture of this display would be removed before anyone saw it.
        for (auto it = r.queue.begin(); it != r.queue.end(); ++it) {
            if (it->display == picture.display) {
                r.queue.erase(it);
                break;
            }
        }
    } else {
        r.changed.wait(guard, [&] { return waiting() < kWaitingMax || r.finishing; });
    }
    r.queue.push_back(std::move(picture));
    r.changed.notify_all();
}

// The listeners may run on a firmware thread's stack (a command to the back panel): the pictures go
// to the host's heap, never the device's.
void front_changed() {
    MachineHostHeapScope host;
    Picture picture{Display::Front, "front-" + stamp(machine_now()), std::make_shared<LedMatrixImage>(led_matrix_image()),
                    nullptr, {}};
    Recorder& r = recorder();
    std::unique_lock<std::mutex> guard(r.lock);
    enqueue(guard, std::move(picture));
}

void back_changed() {
    MachineHostHeapScope host;
    Picture picture{Display::Back, "back-" + stamp(machine_now()), nullptr, std::make_shared<OledImage>(oled_image()),
                    oled_gray_table()};
    Recorder& r = recorder();
    std::unique_lock<std::mutex> guard(r.lock);
    enqueue(guard, std::move(picture));
}

}  // namespace

bool frames_recorder_start(const std::string& folder, size_t keep) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) return false;
    Recorder& r = recorder();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.folder = folder;
        r.keep = keep == 0 ? 1 : keep;
        r.finishing = false;
        if (!r.writer.joinable()) r.writer = std::thread(writer_loop);
    }
    led_matrix_set_change_listener(front_changed);
    oled_set_change_listener(back_changed);
    return true;
}

// What still waits at the end is written by several threads at once (each picture's files are its
// own), then joins the kept files in order.
void frames_recorder_finish() {
    Recorder& r = recorder();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!r.writer.joinable()) return;
        r.finishing = true;
        r.changed.notify_all();
    }
    r.writer.join();
    std::vector<Picture> waiting;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        waiting.assign(std::make_move_iterator(r.queue.begin()), std::make_move_iterator(r.queue.end()));
        r.queue.clear();
    }
    std::vector<std::vector<std::string>> names(waiting.size());
    std::atomic<size_t> next{0};
    const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, kFinishThreads);
    std::vector<std::thread> threads;
    for (unsigned helper = 0; helper < helpers; ++helper) {
        threads.emplace_back([&] {
            for (size_t at = next++; at < waiting.size(); at = next++) names[at] = write_picture(waiting[at]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t at = 0; at < waiting.size(); ++at) note_written(waiting[at], names[at]);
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
