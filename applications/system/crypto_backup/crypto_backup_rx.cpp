// Taking a channel-6 message apart; see crypto_backup_rx.h.
#include "crypto_backup/crypto_backup_rx.h"

#include <cstring>

namespace {

uint32_t get_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

CryptoBackupRxResult crypto_backup_rx_take(CryptoBackupRx* rx, const uint8_t* data, size_t size, CryptoBackupCmd* answer) {
    if (size != kCryptoBackupEventSize) return CryptoBackupRxResultMalformed;
    const uint32_t cmd = get_u32(data);
    if (cmd == CryptoBackupCmdRead) {
        const uint32_t length = get_u32(data + 8);
        if (length > kCryptoBackupDataSize || length > kCryptoBackupUserDataSize - rx->count) {
            rx->refused = true;
            return CryptoBackupRxResultData;
        }
        std::memcpy(rx->area + rx->count, data + 12, length);
        rx->count += length;
        return CryptoBackupRxResultData;
    }
    if (cmd != CryptoBackupCmdWrite && cmd != CryptoBackupCmdAsk && cmd != CryptoBackupCmdNack) {
        return CryptoBackupRxResultMalformed;
    }
    *answer = static_cast<CryptoBackupCmd>(cmd);
    return CryptoBackupRxResultAnswer;
}
