// The charger's interrupt line (INT, open drain, active low) on an external-interrupt pin of the
// microcontroller: an input without pull, interrupting on the falling edge.
#pragma once

typedef void (*DexiHalChargerIntHandler)(void* context);

// Configures the pin and its interrupt; `handler` runs in interrupt context at each falling edge.
void dexi_hal_charger_int_init(DexiHalChargerIntHandler handler, void* context);
