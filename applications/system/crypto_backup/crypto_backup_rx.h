// What the co-processor sends on channel 6, taken apart: Read data into the area buffer, answers
// (Ask, Nack, Write) handed back. No kernel calls, so the receive path is fuzzed as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto_backup/crypto_backup.h"

struct CryptoBackupRx {
    uint8_t* area;  // kCryptoBackupUserDataSize bytes
    size_t count;   // bytes of the area received
    bool refused;   // a piece that claimed more than a message holds or the area has room for
};

enum CryptoBackupRxResult : uint8_t {
    CryptoBackupRxResultData = 0,       // taken into the area (or refused, see `refused`)
    CryptoBackupRxResultAnswer = 1,     // an answer to the step in progress
    CryptoBackupRxResultMalformed = 2,  // not a message of this exchange (wrong size, unknown command)
};

CryptoBackupRxResult crypto_backup_rx_take(CryptoBackupRx* rx, const uint8_t* data, size_t size, CryptoBackupCmd* answer);
