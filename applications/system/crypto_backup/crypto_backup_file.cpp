// The backup file: the area sealed under the file's own path, written only where none exists.
// The command's thread; the storage service does the file work.
#include <cstdlib>
#include <cstring>

#include "crypto_backup/crypto_backup.h"
#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "seal/seal.h"
#include "storage/storage.h"

namespace {

constexpr const char* kTag = "CryptoBackup";
constexpr size_t kSealedSize = kCryptoBackupUserDataSize + kSealOverhead;

}  // namespace

bool crypto_backup_client_file_write(const uint8_t* data, size_t size) {
    dexi_check(data && size == kCryptoBackupUserDataSize);
    auto* sealed = static_cast<uint8_t*>(malloc(kSealedSize));
    bool ok = seal_data(kCryptoBackupFilePath, data, size, sealed);
    if (!ok) DEXI_LOG_E(kTag, "Failed to seal data");
    Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    if (ok && !storage_file_open(file, kCryptoBackupFilePath, FSAM_WRITE, FSOM_CREATE_NEW)) {
        DEXI_LOG_E(kTag, "File already exists");
        ok = false;
    } else if (ok && storage_file_write(file, sealed, kSealedSize) != kSealedSize) {
        DEXI_LOG_E(kTag, "Failed to write data to file");
        ok = false;
    }
    storage_file_close(file);
    storage_file_free(file);
    dexi_record_close(RECORD_STORAGE);
    free(sealed);
    return ok;
}

bool crypto_backup_client_file_read(uint8_t* data, size_t size) {
    dexi_check(data && size == kCryptoBackupUserDataSize);
    auto* sealed = static_cast<uint8_t*>(malloc(kSealedSize + 1));
    Storage* storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kCryptoBackupFilePath, FSAM_READ, FSOM_OPEN_EXISTING);
    if (!ok) {
        DEXI_LOG_E(kTag, "Failed to open file");
    } else if (storage_file_read(file, sealed, kSealedSize + 1) != kSealedSize) {
        DEXI_LOG_E(kTag, "Failed to read data from file");
        ok = false;
    }
    storage_file_close(file);
    storage_file_free(file);
    dexi_record_close(RECORD_STORAGE);
    size_t plain_size = 0;
    if (ok && (!seal_open(kCryptoBackupFilePath, sealed, kSealedSize, data, &plain_size) || plain_size != size)) {
        DEXI_LOG_E(kTag, "Backup file was changed or is not this board's");
        ok = false;
    }
    free(sealed);
    return ok;
}
