// Driver of the board's buck-boost battery charger on the I2C bus (8-bit address 0xD6). Every call
// takes the bus the caller already holds (dexi_hal_i2c_acquire) and returns false when the chip
// did not answer within the time-out. 16-bit registers and ADC words are most significant byte
// first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dexi_hal/i2c.h"

// Status registers 0x1B..0x1F, least significant bit first.
struct Bq25798ChargerStatus {
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t reserved0 : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;
    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4;
    uint8_t chg_stat : 3;
    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t reserved1 : 3;
    uint8_t ico_stat : 2;
    uint8_t reserved2 : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;
    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t reserved3 : 3;
};
static_assert(sizeof(Bq25798ChargerStatus) == 5);

enum Bq25798ChargerStatusChargeStat : uint8_t {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
};

enum Bq25798ChargerStatusVbusStat : uint8_t {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
};

enum Bq25798ChargerStatusIcoStat : uint8_t {
    Bq25798ChargerStatusIcoStatDisabled = 0,
    Bq25798ChargerStatusIcoStatOptimization = 1,
    Bq25798ChargerStatusIcoStatMaximum = 2,
};

// Fault status registers 0x20..0x21.
struct Bq25798ChargerFault {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;
    uint8_t reserved0 : 2;
    uint8_t therm_shut : 1;
    uint8_t reserved1 : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
};
static_assert(sizeof(Bq25798ChargerFault) == 2);

struct Bq25798AdcValues {
    uint16_t bat_v;  // mV
    int16_t bat_i;   // mA, positive while charging
    uint16_t usb_v;  // mV
    uint16_t usb_i;  // mA
    uint16_t sys_v;  // mV
    float temp_bat_pct;  // thermistor, percent of the reference voltage
    float temp_charger;  // die, degrees Celsius
};

// Charger flag registers 0x22..0x25 as one word (0x22 in the low byte).
enum Bq25798ChargerFlag : uint32_t {
    Bq25798ChargerFlagVbusPresent = 1u << 0,
    Bq25798ChargerFlagAC1Present = 1u << 1,
    Bq25798ChargerFlagAC2Present = 1u << 2,
    Bq25798ChargerFlagPowerGood = 1u << 3,
    Bq25798ChargerFlagPoorSrc = 1u << 4,
    Bq25798ChargerFlagWd = 1u << 5,
    Bq25798ChargerFlagVindpmVotg = 1u << 6,
    Bq25798ChargerFlagIindpmIotg = 1u << 7,
    Bq25798ChargerFlagBC12Done = 1u << 8,
    Bq25798ChargerFlagVbatPresent = 1u << 9,
    Bq25798ChargerFlagThermReg = 1u << 10,
    Bq25798ChargerFlagVbusStatus = 1u << 12,
    Bq25798ChargerFlagICOStatus = 1u << 14,
    Bq25798ChargerFlagChargeStatus = 1u << 15,
    Bq25798ChargerFlagTopOffTmr = 1u << 16,
    Bq25798ChargerFlagPreChgTmr = 1u << 17,
    Bq25798ChargerFlagTrickleChgTmr = 1u << 18,
    Bq25798ChargerFlagFastChgTmr = 1u << 19,
    Bq25798ChargerFlagVsysMinReg = 1u << 20,
    Bq25798ChargerFlagAdcDone = 1u << 21,
    Bq25798ChargerFlagDpDmDone = 1u << 22,
    Bq25798ChargerFlagTsHot = 1u << 24,
    Bq25798ChargerFlagTsWarm = 1u << 25,
    Bq25798ChargerFlagTsCool = 1u << 26,
    Bq25798ChargerFlagTsCold = 1u << 27,
    Bq25798ChargerFlagVbatOtgLow = 1u << 28,
};

enum Bq25798PowerSwitch : uint8_t {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,  // ship mode
    Bq25798PowerReset = 3,
};

constexpr uint8_t kBq25798PartNumber = 3;

bool bq25798_init(DexiHalI2cBus* bus);
bool bq25798_reset(DexiHalI2cBus* bus);
bool bq25798_set_cfg(DexiHalI2cBus* bus);
bool bq25798_get_charger_status(DexiHalI2cBus* bus, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(DexiHalI2cBus* bus, Bq25798ChargerFault* fault);
bool bq25798_get_charger_irq_flags(DexiHalI2cBus* bus, uint32_t* flags);
bool bq25798_get_adc_values(DexiHalI2cBus* bus, Bq25798AdcValues* values);
bool bq25798_adc_enable(DexiHalI2cBus* bus, bool enable);
// At most 3300 mA (more is a crash check).
bool bq25798_set_input_current_limit(DexiHalI2cBus* bus, uint32_t current_ma);
// At most 5000 mA.
bool bq25798_set_charge_current_limit(DexiHalI2cBus* bus, uint32_t current_ma);
// At most 4200 mV.
bool bq25798_set_charge_voltage_limit(DexiHalI2cBus* bus, uint32_t voltage_mv);
bool bq25798_charge_enable(DexiHalI2cBus* bus, bool enable);
bool bq25798_power_switch(DexiHalI2cBus* bus, Bq25798PowerSwitch mode);
