// The charger's interrupt pin over the charger model's interrupt line.
#include "dexi_hal/charger_int.h"

#include "kernel/machine.h"
#include "models/power/power_board.h"

namespace {

constexpr int kIrqChargerInt = 23;  // EXTI line of the charger's INT pin

struct ChargerIntLine {
    DexiHalChargerIntHandler handler = nullptr;
    void* context = nullptr;
};

ChargerIntLine line;

void charger_int_isr(void*) {
    if (line.handler != nullptr) line.handler(line.context);
}

}  // namespace

void dexi_hal_charger_int_init(DexiHalChargerIntHandler handler, void* context) {
    line.handler = handler;
    line.context = context;
    machine_irq_register(kIrqChargerInt, "EXTI7", charger_int_isr, nullptr);
    power_board_connect_charger_interrupt([] { machine_irq_raise(kIrqChargerInt); });
}
