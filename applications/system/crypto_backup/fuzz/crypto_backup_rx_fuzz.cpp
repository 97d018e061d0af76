// The backup tool's receive path on what a co-processor may send: the input cut into messages of
// the exchange's size (the rest as one message of another size), taken one after the other into a
// fresh area. No piece may write past the area, and answers are only the three the steps know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto_backup/crypto_backup_rx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> area(kCryptoBackupUserDataSize);
    CryptoBackupRx rx{area.data(), 0, false};
    size_t at = 0;
    while (at < size) {
        const size_t length = size - at >= kCryptoBackupEventSize ? kCryptoBackupEventSize : size - at;
        CryptoBackupCmd answer = CryptoBackupCmdError;
        const CryptoBackupRxResult result = crypto_backup_rx_take(&rx, data + at, length, &answer);
        if (rx.count > kCryptoBackupUserDataSize) abort();
        if (result == CryptoBackupRxResultAnswer && answer != CryptoBackupCmdAsk && answer != CryptoBackupCmdNack &&
            answer != CryptoBackupCmdWrite) {
            abort();
        }
        at += length;
    }
    return 0;
}
