// The command "crypto_backup <cmd> <args>": create, remove, restore and verify the backup of the
// co-processor's user-data area. Runs in its command thread; each sub-command ends with "RET: 0"
// or "RET: 1".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "crypto_backup/crypto_backup.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "storage/storage.h"

namespace {

constexpr const char* kTag = "CryptoBackup";

struct CryptoBackupClient {
    const char* command;
    const char* help;
    bool (*impl)(PipeSide* pipe, DexiString* args, void* context);
};

uint8_t* area_buffer() {
    return static_cast<uint8_t*>(calloc(1, kCryptoBackupUserDataSize));
}

bool create(PipeSide*, DexiString*, void*) {
    uint8_t* area = area_buffer();
    bool ok = crypto_backup_client_read_917_user_data(area, kCryptoBackupUserDataSize);
    if (ok) {
        ok = crypto_backup_client_file_write(area, kCryptoBackupUserDataSize);
        if (ok) printf("\033[32mData successfully created to %s\r\n\033[0m", kCryptoBackupFilePath);
        else printf("\033[31mError: Failed to create to %s\r\n\033[0m", kCryptoBackupFilePath);
    }
    free(area);
    return ok;
}

bool remove(PipeSide*, DexiString* args, void*) {
    if (!dexi_string_equal_str(args, "Yes")) {
        printf("\033[31mDeleting this file in the future may result in the device not functioning properly.\r\n\033[0m");
        return false;
    }
    Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    const bool ok = storage_common_remove(storage, kCryptoBackupFilePath) == FSE_OK;
    dexi_record_close(RECORD_STORAGE);
    if (ok) {
        printf("\033[32mFile %s removed successfully\r\n\033[0m", kCryptoBackupFilePath);
    } else {
        DEXI_LOG_E(kTag, "Failed to delete file");
        printf("\033[31mError: Failed to remove file %s\r\n\033[0m", kCryptoBackupFilePath);
    }
    return ok;
}

// The file is read and opened before anything is sent, so a missing, changed or foreign file
// never gets as far as the wipe.
bool restore(PipeSide*, DexiString*, void*) {
    uint8_t* area = area_buffer();
    bool ok = crypto_backup_client_file_read(area, kCryptoBackupUserDataSize);
    if (!ok) {
        printf("\033[31mError: Failed to read data from %s\r\n\033[0m", kCryptoBackupFilePath);
    } else {
        ok = crypto_backup_client_write_917_user_data(area, kCryptoBackupUserDataSize);
        if (ok) printf("\033[32mData successfully restored to %s\r\n\033[0m", kCryptoBackupFilePath);
        else printf("\033[31mError: Failed to restore data to %s\r\n\033[0m", kCryptoBackupFilePath);
    }
    free(area);
    return ok;
}

bool verify(PipeSide*, DexiString*, void*) {
    uint8_t* area = area_buffer();
    uint8_t* kept = area_buffer();
    bool ok = crypto_backup_client_read_917_user_data(area, kCryptoBackupUserDataSize);
    if (!ok) {
        printf("\033[31mError: Failed to read user data\r\n\033[0m");
    } else if (!crypto_backup_client_file_read(kept, kCryptoBackupUserDataSize)) {
        printf("\033[31mError: Failed to read data from file\r\n\033[0m");
        ok = false;
    } else {
        ok = std::memcmp(area, kept, kCryptoBackupUserDataSize) == 0;
        if (ok) printf("\033[32mData verification successful to %s\r\n\033[0m", kCryptoBackupFilePath);
        else printf("\033[31mError: Data verification failed to %s\r\n\033[0m", kCryptoBackupFilePath);
    }
    free(kept);
    free(area);
    return ok;
}

constexpr CryptoBackupClient kCommands[] = {
    {"create", "create user_data NWP", create},
    {"remove", "remove user_data NWP", remove},
    {"restore", "restore user_data NWP", restore},
    {"verify", "verify user_data NWP", verify},
};

void usage() {
    printf("Usage:\r\n");
    printf("crypto_backup <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    for (const CryptoBackupClient& command : kCommands) printf("\t%s\t\t - %s\r\n", command.command, command.help);
}

}  // namespace

void crypto_backup_cli(PipeSide* pipe, DexiString* args, void* context) {
    DexiString* word = dexi_string_alloc();
    args_read_string_and_trim(args, word);
    const CryptoBackupClient* chosen = nullptr;
    for (const CryptoBackupClient& command : kCommands) {
        if (dexi_string_equal_str(word, command.command)) chosen = &command;
    }
    dexi_string_free(word);
    if (chosen == nullptr) {
        usage();
        return;
    }
    const bool ok = chosen->impl(pipe, args, context);
    printf("RET: %d\r\n", ok ? 0 : 1);
}
