// The console USART over the console model: the receive interrupt forwards to the firmware's
// callback, and reads and writes move bytes to and from the model.
#include "dexi_hal/console.h"

#include "dexi/core/check.h"
#include "kernel/machine.h"
#include "models/console.h"

namespace {

constexpr int kConsoleIrq = 61;  // USART1

DexiHalConsoleRxCallback rx_callback = nullptr;
void* rx_context = nullptr;

void console_irq_handler(void*) {
    if(rx_callback != nullptr) rx_callback(rx_context);
}

}  // namespace

bool dexi_hal_console_is_present(void) { return console_model_is_attached(); }

void dexi_hal_console_init(DexiHalConsoleRxCallback callback, void* context) {
    dexi_check(callback);
    rx_callback = callback;
    rx_context = context;
    machine_irq_register(kConsoleIrq, "USART1", console_irq_handler, nullptr);
    console_model_start(kConsoleIrq);
}

size_t dexi_hal_console_rx(uint8_t* data, size_t size) {
    dexi_check(data);
    return console_model_read(data, size);
}

void dexi_hal_console_set_accepting(bool accepting) { console_model_set_accepting(accepting); }

void dexi_hal_console_tx(const uint8_t* data, size_t size) {
    dexi_check(data);
    console_model_write(data, size);
}
