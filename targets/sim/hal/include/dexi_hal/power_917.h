// The wireless co-processor's reset and boot-select lines.
#pragma once

// Resets the co-processor: a 20 ms reset pulse with boot-select high (a plain restart), or with
// boot-select held low through the pulse and 150 ms after it (`to_dfu`: its firmware-download
// mode). Blocks the calling thread for the pulse; both pins are released afterwards. Always a
// pulse, never a held level: the uploader's "back to normal" is a plain restart.
void dexi_hal_power_reset_917(bool to_dfu);
