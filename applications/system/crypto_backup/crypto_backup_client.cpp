// The exchange with the co-processor over channel 6. The command's thread sends and waits; the
// intercom receive thread runs on_message, which never waits: step answers (Ask, Nack, Write) go
// to `cmd` and the semaphore, Read data to a buffer of its own under a critical section, so data
// never stands in for an answer and a flood of data cannot hold the link's thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto_backup/crypto_backup.h"
#include "crypto_backup/crypto_backup_rx.h"
#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "dexi/core/semaphore.h"
#include "intercom/intercom.h"

namespace {

constexpr const char* kTag = "CryptoBackup";
constexpr uint32_t kStepTimeoutMs = 15000;
constexpr uint32_t kReadBudgetMs = 15000;
constexpr uint32_t kProgressPauseMs = 100;
// A refused or lost write piece is sent again this often before the restore gives up.
constexpr uint32_t kWritePieceTries = 3;

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

struct CryptoBackup {
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    CryptoBackupRx rx;  // the area as it arrives; guarded by a critical section
    CryptoBackupCmd cmd;
    DexiSemaphore* access_semaphore;
};

namespace {

enum class Step { Ok, Timeout, Failed };

// Intercom receive thread.
void on_message(const uint8_t* data, size_t size, void* context) {
    auto* client = static_cast<CryptoBackup*>(context);
    CryptoBackupCmd answer = CryptoBackupCmdError;
    CryptoBackupRxResult result;
    {
        DexiCriticalSection section;
        result = crypto_backup_rx_take(&client->rx, data, size, &answer);
    }
    // A message of another size or an unknown command is a broken co-processor.
    dexi_check(result != CryptoBackupRxResultMalformed);
    if (result != CryptoBackupRxResultAnswer) return;
    client->cmd = answer;
    dexi_semaphore_release(client->access_semaphore);
}

size_t buffered(CryptoBackup* client) {
    DexiCriticalSection section;
    return client->rx.count;
}

void send(CryptoBackup* client, const CryptoBackupEvent& event) {
    uint8_t message[kCryptoBackupEventSize];
    crypto_backup_event_encode(&event, message);
    if (intercom_tx(client->intercom_ch, message, sizeof message, DexiWaitForever) < sizeof message) {
        dexi_crash("Failed to send data");
    }
}

Step step(CryptoBackup* client, const CryptoBackupEvent& event) {
    // An answer left over from an earlier step must not count for this one.
    while (dexi_semaphore_acquire(client->access_semaphore, 0) == DexiStatusOk) {
    }
    client->cmd = CryptoBackupCmdError;
    send(client, event);
    if (dexi_semaphore_acquire(client->access_semaphore, kStepTimeoutMs) != DexiStatusOk) return Step::Timeout;
    return client->cmd == CryptoBackupCmdAsk ? Step::Ok : Step::Failed;
}

CryptoBackupEvent command(CryptoBackupCmd cmd) {
    CryptoBackupEvent event{};
    event.cmd = cmd;
    return event;
}

void print(const char* text) {
    printf("%s", text);
    fflush(stdout);
}

// A step with its two messages; true when it was acknowledged.
bool run_step(CryptoBackup* client, const CryptoBackupEvent& event, const char* timeout, const char* failure) {
    const Step result = step(client, event);
    if (result == Step::Ok) return true;
    print(result == Step::Timeout ? timeout : failure);
    return false;
}

bool init_step(CryptoBackup* client) {
    return run_step(client, command(CryptoBackupCmdNwpInit), "\033[31mError: NWP initialization timeout\r\n\033[0m",
                    "\033[31mError: NWP initialization failed\r\n\033[0m");
}

bool deinit_step(CryptoBackup* client) {
    return run_step(client, command(CryptoBackupCmdNwpDeinit), "\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m",
                    "\r\n\033[31mError: NWP deinitialization failed\r\n\033[0m");
}

// Waits for the area's Read data within the budget, showing the progress.
void wait_for_area(CryptoBackup* client) {
    uint32_t waited = 0;
    while (buffered(client) < kCryptoBackupUserDataSize && waited < kReadBudgetMs) {
        const long left = long((kReadBudgetMs - waited) / 1000);
        dexi_delay_ms(kProgressPauseMs);
        waited += kProgressPauseMs;
        printf("\rProgress: %d%%, timeout: %ld s ", int(buffered(client) * 100 / kCryptoBackupUserDataSize), left);
        fflush(stdout);
    }
}

bool read_area(CryptoBackup* client, uint8_t* data) {
    if (!init_step(client)) return false;
    if (!run_step(client, command(CryptoBackupCmdRead), "\033[31mError: User data read timeout\r\n\033[0m",
                  "\033[31mError: User data read failed\r\n\033[0m")) {
        deinit_step(client);
        return false;
    }
    wait_for_area(client);
    if (!deinit_step(client)) return false;
    const size_t count = buffered(client);
    if (count != kCryptoBackupUserDataSize || client->rx.refused) {
        printf("\033[31mError: Failed to receive all data, received only %d bytes\r\n\033[0m", int(count));
        return false;
    }
    print("\rProgress: 100% ");
    print("\r\n");
    std::memcpy(data, client->rx.area, kCryptoBackupUserDataSize);
    return true;
}

Step write_piece(CryptoBackup* client, const uint8_t* data, uint32_t offset) {
    CryptoBackupEvent event = command(CryptoBackupCmdWrite);
    event.address = offset;
    event.data_size = kCryptoBackupDataSize;
    std::memcpy(event.data, data + offset, kCryptoBackupDataSize);
    Step result = Step::Failed;
    for (uint32_t attempt = 0; attempt < kWritePieceTries && result != Step::Ok; ++attempt) {
        if (attempt > 0) DEXI_LOG_W(kTag, "Write at %lu not acknowledged, sending it again", static_cast<unsigned long>(offset));
        result = step(client, event);
    }
    return result;
}

bool write_area(CryptoBackup* client, const uint8_t* data) {
    if (!init_step(client)) return false;
    if (!run_step(client, command(CryptoBackupCmdUserDataWipe), "\033[31mError: User data wipe timeout\r\n\033[0m",
                  "\033[31mError: User data wipe failed\r\n\033[0m")) {
        deinit_step(client);
        return false;
    }
    bool written = true;
    for (uint32_t offset = 0; offset < kCryptoBackupUserDataSize; offset += kCryptoBackupDataSize) {
        const Step result = write_piece(client, data, offset);
        if (result != Step::Ok) {
            print(result == Step::Timeout ? "\033[31mError: User data write timeout\r\n\033[0m"
                                          : "\033[31mError: User data write failed\r\n\033[0m");
            written = false;
            break;
        }
        printf("\rProgress: %d%%, write: %u bytes ", int((offset + kCryptoBackupDataSize) * 100 / kCryptoBackupUserDataSize),
               unsigned(offset));
        fflush(stdout);
    }
    if (written) printf("\rProgress: 100%%, write: %u bytes\r\n", unsigned(kCryptoBackupUserDataSize));
    const bool released = deinit_step(client);
    return written && released;
}

}  // namespace

void crypto_backup_event_encode(const CryptoBackupEvent* event, uint8_t out[kCryptoBackupEventSize]) {
    dexi_check(event && event->data_size <= kCryptoBackupDataSize);
    std::memset(out, 0, kCryptoBackupEventSize);
    put_u32(out, event->cmd);
    put_u32(out + 4, event->address);
    put_u32(out + 8, event->data_size);
    std::memcpy(out + 12, event->data, event->data_size);
}

void crypto_backup_event_decode(const uint8_t in[kCryptoBackupEventSize], CryptoBackupEvent* event) {
    event->cmd = static_cast<CryptoBackupCmd>(get_u32(in));
    event->address = get_u32(in + 4);
    event->data_size = get_u32(in + 8);
    std::memcpy(event->data, in + 12, kCryptoBackupDataSize);
}

CryptoBackup* crypto_backup_client_init(void) {
    auto* client = static_cast<CryptoBackup*>(calloc(1, sizeof(CryptoBackup)));
    client->intercom = static_cast<Intercom*>(dexi_record_open(RECORD_INTERCOM));
    client->rx.area = static_cast<uint8_t*>(calloc(1, kCryptoBackupUserDataSize));
    client->access_semaphore = dexi_semaphore_alloc(1, 0);
    client->cmd = CryptoBackupCmdError;
    client->intercom_ch = intercom_channel_open(client->intercom, IntercomChannelIdCryptoBackup, on_message, client);
    return client;
}

void crypto_backup_client_deinit(CryptoBackup* client) {
    dexi_check(client);
    // The link has no way to close a channel: taking the callback away is the detach, and it
    // comes first, so a late message finds nothing to write into.
    intercom_channel_open(client->intercom, IntercomChannelIdCryptoBackup, nullptr, nullptr);
    dexi_record_close(RECORD_INTERCOM);
    dexi_semaphore_free(client->access_semaphore);
    free(client->rx.area);
    free(client);
}

bool crypto_backup_client_read_917_user_data(uint8_t* data, size_t size) {
    dexi_check(data && size == kCryptoBackupUserDataSize);
    CryptoBackup* client = crypto_backup_client_init();
    const bool read = read_area(client, data);
    crypto_backup_client_deinit(client);
    return read;
}

bool crypto_backup_client_write_917_user_data(const uint8_t* data, size_t size) {
    dexi_check(data && size == kCryptoBackupUserDataSize);
    CryptoBackup* client = crypto_backup_client_init();
    const bool written = write_area(client, data);
    crypto_backup_client_deinit(client);
    return written;
}
