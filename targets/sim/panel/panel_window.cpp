// The SDL2 window. It renders into one RGB picture at the host's screen rate and uploads it; it
// reads the models' pictures (each copied under its model's lock) and drives the co-processor's
// keys and the light sensor's light like a person in front of the device.
#include "panel/panel_window.h"
#include "panel/window_audio.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "models/coprocessor/coprocessor.h"
#include "models/light_sensor/bh1730.h"
#include "panel/panel_font.h"
#include "panel/panel_render.h"

namespace {

constexpr int kMargin = 20;
constexpr int kFrontCell = 10;
constexpr int kBackScale = 3;
constexpr int kFrontWidth = 72 * kFrontCell;
constexpr int kFrontHeight = 16 * kFrontCell;
constexpr int kBackWidth = 160 * kBackScale;
constexpr int kBackHeight = 80 * kBackScale;
// 20 + 720 + 20 + 480 + 20 = 1260 pixels. The panel sizes repeat the models' resolutions (72 x 16
// and 160 x 80) and must agree with them, because blit copies whole pictures without clipping.
constexpr int kWindowWidth = kMargin + kFrontWidth + kMargin + kBackWidth + kMargin;
// 20 + 240 + 20 + 20 = 300 pixels; the last 20 make room for the switch row, which spans 270 to
// 285.
constexpr int kWindowHeight = kMargin + kBackHeight + kMargin + 20;
constexpr int kLightRadius = 9;
constexpr int kLightSpacing = 44;
constexpr int kLightsY = kMargin + kFrontHeight + 34;
constexpr int kBarY = kWindowHeight - 22;
constexpr int kBarWidth = kFrontWidth;
// Must stay above zero: the light bar divides by it and takes a logarithm.
constexpr double kLuxLowest = 0.1;
constexpr double kLuxHighest = 100000.0;
constexpr uint32_t kRefreshMs = 16;
constexpr uint8_t kBackground = 0x30;
// The mode switch under the back panel: its five positions, the one it stands on lit.
constexpr int kSwitchTop = kMargin + kBackHeight + 10;
constexpr int kSwitchHeight = 16;
constexpr int kSwitchSlotWidth = kBackWidth / kCoprocessorSwitchPositions;
// Indexed by switch position, and the digit in each name is also the host key that selects it.
constexpr const char* kSwitchPositionNames[kCoprocessorSwitchPositions] = {"0 timer", "1 custom", "2 off", "3 apps",
                                                                          "4 settings"};
// One line of what the host's keys do, between the status lights and the light bar.
constexpr int kLegendTop = kLightsY + kLightRadius + 14;
constexpr const char* kLegend =
    "Enter Ok   Backspace Back   Space Start   arrows wheel   0-4 mode switch   + - light";
constexpr StatusLightRgb kTextColor{0xC8, 0xC8, 0xC8};
constexpr StatusLightRgb kLitTextColor{0x10, 0x10, 0x10};

// Copies `source` into `target` at (left, top).
void blit(PngImage* target, const PngImage& source, int left, int top) {
    // Both pictures must be RGB, and the source must fit entirely inside the target at this
    // position, since nothing is clipped here.
    for (int y = 0; y < source.height; ++y) {
        std::memcpy(&target->pixels[(static_cast<size_t>(top + y) * target->width + left) * 3],
                    &source.pixels[static_cast<size_t>(y) * source.width * 3], static_cast<size_t>(source.width) * 3);
    }
}

// One memset writes the same level to all three channels, so this can paint grays only. The
// rectangle must lie within the picture.
void fill(PngImage* target, int left, int top, int width, int height, uint8_t level) {
    for (int y = top; y < top + height; ++y) {
        std::memset(&target->pixels[(static_cast<size_t>(y) * target->width + left) * 3], level,
                    static_cast<size_t>(width) * 3);
    }
}

void draw_switch(PngImage* picture) {
    const int left = kMargin + kFrontWidth + kMargin;
    const Coprocessor* peer = coprocessor();
    // Without a co-processor, or while it reports no position, the value is empty and every slot
    // is drawn unlit.
    const std::optional<uint8_t> position = peer != nullptr ? peer->switch_position() : std::nullopt;
    for (int slot = 0; slot < kCoprocessorSwitchPositions; ++slot) {
        const bool lit = position && *position == slot;
        const int x = left + slot * kSwitchSlotWidth;
        // Leaving one pixel free on either side separates neighbouring slots by two.
        fill(picture, x + 1, kSwitchTop, kSwitchSlotWidth - 2, kSwitchHeight, lit ? 0xE0 : 0x20);
        const int text_width = static_cast<int>(std::strlen(kSwitchPositionNames[slot])) * kPanelFontWidth;
        panel_draw_text(picture, x + (kSwitchSlotWidth - text_width) / 2, kSwitchTop + (kSwitchHeight - kPanelFontHeight) / 2,
                        kSwitchPositionNames[slot], lit ? kLitTextColor : kTextColor);
    }
}

// Builds the whole window afresh from the models' current state. Later drawing covers earlier, so
// each dark frame has to be filled before the panel picture that goes on it.
PngImage compose() {
    PngImage picture{kWindowWidth, kWindowHeight, 3, {}};
    picture.pixels.assign(static_cast<size_t>(kWindowWidth) * kWindowHeight * 3, kBackground);
    // The front face: the matrix behind its dark window, the status lights under it.
    fill(&picture, kMargin - 6, kMargin - 6, kFrontWidth + 12, kFrontHeight + 12, 0);
    blit(&picture, panel_render_front_leds(panel_front_image(), kFrontCell), kMargin, kMargin);
    const auto lights = status_lights_model_colors(machine_now());
    for (int light = 0; light < kStatusLightCount; ++light) {
        // The middle light is centred under the matrix: the three centres are at x = 336, 380 and
        // 424. The floor of 0x18 per channel keeps an unlit light visible against the black around
        // it.
        StatusLightRgb color = lights[light];
        color = {std::max<uint8_t>(color.r, 0x18), std::max<uint8_t>(color.g, 0x18), std::max<uint8_t>(color.b, 0x18)};
        panel_draw_disc(&picture, kMargin + kFrontWidth / 2 + (light - 1) * kLightSpacing, kLightsY, kLightRadius, color);
    }
    // The back face.
    fill(&picture, kMargin + kFrontWidth + kMargin - 4, kMargin - 4, kBackWidth + 8, kBackHeight + 8, 0x10);
    blit(&picture, panel_render_back(panel_back_image(), kBackScale), kMargin + kFrontWidth + kMargin, kMargin);
    // The light level, on a logarithmic scale.
    const double lux = std::fmax(bh1730_model_lux(), kLuxLowest);
    // The scale spans six decades: 300 lux is log(3000) / log(1000000), about 0.58, which fills
    // 417 of the 720 pixels. Raising lux to the lowest value first keeps the share from going
    // negative.
    const double share = std::log(lux / kLuxLowest) / std::log(kLuxHighest / kLuxLowest);
    fill(&picture, kMargin, kBarY, kBarWidth, 8, 0x18);
    // The cap at 1.0 keeps the bar inside its track when the light is above the highest value, as
    // fill does not clip.
    fill(&picture, kMargin, kBarY, static_cast<int>(std::fmin(share, 1.0) * kBarWidth), 8, 0xE0);
    draw_switch(&picture);
    panel_draw_text(&picture, kMargin, kLegendTop, kLegend, kTextColor);
    return picture;
}

void set_title(SDL_Window* window) {
    char title[96];
    std::snprintf(title, sizeof title, "Orvex simulated device - light %.1f lux (+/-)", bh1730_model_lux());
    SDL_SetWindowTitle(window, title);
}

// Writes the button only when it returns true; the caller must not read it otherwise.
bool key_to_button(SDL_Keycode key, CoprocessorButton* button) {
    switch (key) {
    case SDLK_RETURN: case SDLK_KP_ENTER: *button = CoprocessorButton::Ok; return true;
    case SDLK_BACKSPACE: *button = CoprocessorButton::Back; return true;
    case SDLK_SPACE: *button = CoprocessorButton::Start; return true;
    default: return false;
    }
}

// Buttons follow both edges of a key, so holding one on the host holds it on the device. The other
// keys act on the press alone.
void on_key(const SDL_KeyboardEvent& event, SDL_Window* window) {
    Coprocessor* peer = coprocessor();
    const SDL_Keycode key = event.keysym.sym;
    const bool down = event.type == SDL_KEYDOWN;
    CoprocessorButton button;
    if (key_to_button(key, &button)) {
        // The host's auto-repeat is ignored here, otherwise one held key would arrive as many
        // presses without releases between them.
        if (event.repeat != 0 || peer == nullptr) return;
        if (down) peer->press_button(button);
        else peer->release_button(button);
        return;
    }
    if (!down) return;
    // Repeats are let through on purpose of the wheel: a held arrow keeps turning it one step per
    // repeat.
    if ((key == SDLK_UP || key == SDLK_RIGHT) && peer != nullptr) peer->turn_wheel(1);
    if ((key == SDLK_DOWN || key == SDLK_LEFT) && peer != nullptr) peer->turn_wheel(-1);
    // The key codes of 0 to 4 are consecutive, so the difference is the position: key 3 selects
    // position 3.
    if (key >= SDLK_0 && key <= SDLK_4 && event.repeat == 0 && peer != nullptr) {
        peer->set_switch_position(static_cast<uint8_t>(key - SDLK_0));
    }
    // The equals key counts as plus, so on layouts where they share a key no Shift is needed.
    if (key == SDLK_PLUS || key == SDLK_EQUALS || key == SDLK_KP_PLUS) {
        // Doubling and halving are even steps on the logarithmic bar. The result is clamped, so
        // 60000 lux goes to 100000 rather than 120000.
        bh1730_model_set_lux(std::fmin(bh1730_model_lux() * 2, kLuxHighest));
        set_title(window);
    }
    if (key == SDLK_MINUS || key == SDLK_KP_MINUS) {
        bh1730_model_set_lux(std::fmax(bh1730_model_lux() / 2, kLuxLowest));
        set_title(window);
    }
}

// The screenshot holds device time until the window has drawn and written it.
std::atomic<bool> screenshot_due{false};

}  // namespace

// The window and its events stay on the calling thread while the machine gets its own. It returns
// only when the window cannot be set up, and then the machine has not been started.
bool panel_window_run(const PanelWindowOptions& options, const std::function<void()>& machine, std::string* error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *error = SDL_GetError();
        return false;
    }
    SDL_Window* window = SDL_CreateWindow("Orvex", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                                          kWindowHeight, 0);
    // Each step runs only if the one before succeeded, so the single check of the texture covers
    // window, renderer and texture. The error text is copied before SDL_Quit.
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                                        kWindowWidth, kWindowHeight)
                                    : nullptr;
    if (texture == nullptr) {
        *error = SDL_GetError();
        SDL_Quit();
        return false;
    }
    window_audio_open();  // silently without a sound card
    set_title(window);
    // Scheduled before the machine's thread starts, so even a very early time cannot pass
    // unnoticed. The callback holds time first and raises the flag second; the other way round,
    // the window could draw while the device still moved on.
    if (options.screenshot_at != kMachineTimeNever) {
        machine_schedule_at(options.screenshot_at, [] {
            machine_hold_time();
            screenshot_due = true;
        });
    }
    // Detached because the machine never returns, so there would be nothing to join.
    std::thread(machine).detach();
    for (;;) {
        SDL_Event event;
        // Waits up to 16 ms for an event, which sets the refresh rate when idle.
        while (SDL_WaitEventTimeout(&event, static_cast<int>(kRefreshMs)) != 0) {
            if (event.type == SDL_QUIT) machine_stop(MachineStop::PowerOff);
            if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) on_key(event.key, window);
            // Asks whether more events are pending without removing one. Leaving once the queue is
            // empty shows a key's effect at once and keeps a steady stream of events from putting
            // off the drawing.
            if (SDL_PollEvent(nullptr) == 0) break;
        }
        // Taken before drawing: time is held from when the flag is set, so the picture drawn next
        // is the device at the screenshot's time, never one drawn just before it.
        const bool screenshot = screenshot_due.exchange(false);
        const PngImage picture = compose();
        // The row length of three bytes per pixel matches the texture's RGB24 format.
        SDL_UpdateTexture(texture, nullptr, picture.pixels.data(), kWindowWidth * 3);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        if (screenshot) {
            char name[64];
            // The name starts with the slash that joins it to the folder. Device time 1234000
            // gives "/screenshot-00001234-window.png".
            std::snprintf(name, sizeof name, "/screenshot-%08llu-window.png",
                          static_cast<unsigned long long>(options.screenshot_at / 1000));
            const std::string folder = options.screenshot_folder.empty() ? "." : options.screenshot_folder;
            std::string problem;
            // Saves the very picture just shown. A failed write is only reported, so the release
            // below still runs and the device does not stay held.
            if (!png_file_write(folder + name, picture, &problem)) std::fprintf(stderr, "orvex_sim: %s\n", problem.c_str());
            machine_release_time();
        }
    }
}
