// The power models' life: made together, stepped by a periodic model event so that the battery
// drains and the charger's flags rise even while the firmware does not look.
#include "models/power/power_board.h"

#include <memory>
#include <vector>

#include "kernel/machine.h"
#include "models/i2c/i2c_bus.h"

namespace {

// Keeps one current set of power models, replaces it on each attach and advances it with a
// self-renewing event. The interrupt callback and the PHY pointer live outside that set, so they
// survive a new attach and may be connected before or after it. Attaching, detaching, connecting
// and stepping take the recursive lock; the plain accessors do not, so their callers must.
constexpr MachineTime kStepUs = 250'000;

struct PowerBoard {
    std::unique_ptr<Battery> battery;
    std::unique_ptr<UsbSource> usb;
    std::unique_ptr<ChargerModel> charger;
    uint64_t generation = 0;
    // Models of an earlier attach: model events already scheduled may still look at them.
    std::vector<std::unique_ptr<UsbSource>> retired_sources;
    // A charger holds references to its battery and source, so all three are retired together.
    std::vector<std::unique_ptr<ChargerModel>> retired_chargers;
    std::vector<std::unique_ptr<Battery>> retired_batteries;
};

PowerBoard& board() {
    static PowerBoard instance;
    return instance;
}

std::function<void()>& charger_interrupt() {
    static std::function<void()> pulse;
    return pulse;
}

UsbPdSinkPhy*& usb_phy() {
    static UsbPdSinkPhy* phy = nullptr;
    return phy;
}

// Each event schedules the next only while its generation is current. After a second attach the
// event of generation 1 sees 2 and ends, leaving one chain running.
void schedule_step(uint64_t generation) {
    machine_schedule_in(kStepUs, [generation] {
        std::lock_guard<std::recursive_mutex> hold(power_board_lock());
        PowerBoard& b = board();
        if (generation != b.generation || !b.charger) return;
        b.charger->update();
        schedule_step(generation);
    });
}

}  // namespace

std::recursive_mutex& power_board_lock() {
    static std::recursive_mutex lock;
    return lock;
}

void power_board_attach(const PowerBoardConfig& config) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    PowerBoard& b = board();
    // The bus holds a raw pointer, so it lets go of the old charger before that one is retired.
    i2c_bus_attach(kChargerI2cAddress, nullptr);
    b.generation++;
    if (b.charger) {
        b.usb->connect_sink(nullptr);
        // This callback looks up the current board, so a retired source left wired would update
        // the new charger.
        b.usb->vbus_changed = nullptr;
        b.charger->interrupt_pulse = nullptr;
        b.retired_chargers.push_back(std::move(b.charger));
        b.retired_sources.push_back(std::move(b.usb));
        b.retired_batteries.push_back(std::move(b.battery));
    }
    b.usb = std::make_unique<UsbSource>();
    b.battery = std::make_unique<Battery>(config.battery);
    // The PHY is connected before plugging, so the source already has its sink when the cable goes
    // in.
    b.usb->connect_sink(usb_phy());
    if (config.usb.plugged) b.usb->plug(config.usb);
    b.charger = std::make_unique<ChargerModel>(*b.battery, *b.usb);
    b.charger->set_load_ma(config.load_ma);
    // The callback is looked up at each pulse, so one connected later still takes effect; calling
    // an empty std::function would throw.
    b.charger->interrupt_pulse = [] {
        if (charger_interrupt()) charger_interrupt()();
    };
    b.usb->vbus_changed = [] {
        if (board().charger) board().charger->update();
    };
    i2c_bus_attach(kChargerI2cAddress, b.charger.get());
    schedule_step(b.generation);
}

// Only the bus entry goes: the models stay alive and stepping, and power_board_attached() stays
// true.
void power_board_detach() {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    i2c_bus_attach(kChargerI2cAddress, nullptr);
}

bool power_board_attached() { return board().charger != nullptr; }

// These references name the models of the latest attach; fetch them again after another one.
ChargerModel& power_board_charger() { return *board().charger; }
Battery& power_board_battery() { return *board().battery; }
UsbSource& power_board_usb() { return *board().usb; }

void power_board_connect_charger_interrupt(std::function<void()> pulse) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    charger_interrupt() = std::move(pulse);
}

// The pointer is not owned and is handed to every later source, so the PHY must outlive its
// connection.
void power_board_connect_usb_phy(UsbPdSinkPhy* phy) {
    std::lock_guard<std::recursive_mutex> hold(power_board_lock());
    usb_phy() = phy;
    if (board().usb) board().usb->connect_sink(phy);
}
