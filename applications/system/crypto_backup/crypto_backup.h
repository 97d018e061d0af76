// The co-processor backup tool. The co-processor keeps a user-data area of 20480 bytes (its TLS
// key store); the command "crypto_backup" copies it into "/bkp/crypto_backup.bin", writes it back
// from there, compares the two, and removes the file. The exchange runs over intercom channel 6
// with fixed 524-byte messages, one whole exchange per read or write of the area; nothing is kept
// between commands.
//
// The file holds secrets, so it is sealed with the board's device-unique key (lib/seal): a file
// that was changed, or comes from another board, is refused by restore and verify.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/pipe.h"
#include "dexi/core/string.h"

constexpr size_t kCryptoBackupUserDataSize = 20480;
constexpr size_t kCryptoBackupEventSize = 524;
constexpr size_t kCryptoBackupDataSize = 512;
constexpr const char* kCryptoBackupFilePath = "/bkp/crypto_backup.bin";

enum CryptoBackupCmd : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFF,
};

// One message as both sides send it: command, address, data size (little-endian, 4 bytes each),
// then 512 bytes of data.
struct CryptoBackupEvent {
    CryptoBackupCmd cmd;
    uint32_t address;
    uint32_t data_size;
    uint8_t data[kCryptoBackupDataSize];
};

typedef struct CryptoBackup CryptoBackup;

#ifdef __cplusplus
extern "C" {
#endif

void crypto_backup_event_encode(const CryptoBackupEvent* event, uint8_t out[kCryptoBackupEventSize]);
void crypto_backup_event_decode(const uint8_t in[kCryptoBackupEventSize], CryptoBackupEvent* event);

// Opens channel 6 for one exchange; deinit detaches it before anything is freed.
CryptoBackup* crypto_backup_client_init(void);
void crypto_backup_client_deinit(CryptoBackup* client);

// One whole exchange each, its progress and errors printed on the command's output. Any other
// size than 20480 is a failed check.
bool crypto_backup_client_read_917_user_data(uint8_t* data, size_t size);
bool crypto_backup_client_write_917_user_data(const uint8_t* data, size_t size);
// The backup file, sealed: writing never replaces an existing one; reading opens only a file this
// board sealed and nobody changed.
bool crypto_backup_client_file_read(uint8_t* data, size_t size);
bool crypto_backup_client_file_write(const uint8_t* data, size_t size);

// The command "crypto_backup <cmd> <args>".
void crypto_backup_cli(PipeSide* pipe, DexiString* args, void* context);

#ifdef __cplusplus
}
#endif
