// The "light_sensor" command: both raw channels and the illuminance, read straight from the chip.
#include <cstdio>

#include "drivers/bh1730.h"
#include "light_sensor/light_sensor.h"

void light_sensor_cli(PipeSide*, DexiString*, void*) {
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0;
    if (!bh1730_read_raw_data0(DexiHalI2cBusInternal, &data0) || !bh1730_read_raw_data1(DexiHalI2cBusInternal, &data1) ||
        !bh1730_read_lux(DexiHalI2cBusInternal, &lux)) {
        puts("Error: Can't reach sensor via I2C.\r");
        return;
    }
    printf("data0: %d\r\n", data0);
    printf("data1: %d\r\n", data1);
    printf("lux  : %.2f\r\n", static_cast<double>(lux));
}
