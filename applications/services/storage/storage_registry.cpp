// The open-file registry of each storage: one entry per open handle, found by the handle's
// file_id. Paths compare as the volumes compare names, ignoring letter case, so "/ext/A" and
// "/ext/a" are one file here too. Storage thread only.
#include <strings.h>

#include <cstdlib>

#include "dexi/core/check.h"
#include "storage/storage_i.h"

namespace {

// Whole paths must match, so a directory and a file inside it are different here;
// storage_path_is_open covers the nested case.
bool same_path(const StorageFile* entry, const DexiString* path) {
    return strcasecmp(dexi_string_get_cstr(entry->path), dexi_string_get_cstr(path)) == 0;
}

}  // namespace

bool storage_has_file(const File* file, StorageData* storage) {
    return storage_find_file(storage, file) != nullptr;
}

StorageFile* storage_find_file(StorageData* storage, const File* file) {
    // Id 0 marks a handle without an entry: storage_file_add skips it when numbering and
    // storage_file_remove writes it back.
    if (file->file_id == 0) return nullptr;
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (entry->file->file_id == file->file_id) return entry;
    }
    return nullptr;
}

StorageData* storage_find_data_of_file(Storage* app, const File* file) {
    for (auto& storage : app->storage) {
        // Ids come from one counter for all storages, so the first match settles the owner.
        if (storage_has_file(file, &storage)) return &storage;
    }
    return nullptr;
}

// Many readers or one writer; a directory (access 0) shares with nothing.
bool storage_path_conflicts(StorageData* storage, const DexiString* path, FS_AccessMode access_mode) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (!same_path(entry, path)) continue;
        // Compares for equality with FSAM_READ, so a mode that also writes fails on either side.
        if (entry->access_mode == FSAM_READ && access_mode == FSAM_READ) continue;
        return true;
    }
    return false;
}

bool storage_path_is_open(StorageData* storage, const char* path) {
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (storage_path_is_within(dexi_string_get_cstr(entry->path), path)) return true;
    }
    return false;
}

StorageFile* storage_file_add(Storage* app, StorageData* storage, File* file, const DexiString* path,
                              FS_AccessMode access_mode) {
    // A handle must be closed before it is opened again; a new id would leave its old entry
    // impossible to find.
    dexi_check(storage_find_file(storage, file) == nullptr);
    if (++app->next_file_id == 0) ++app->next_file_id;
    file->file_id = app->next_file_id;
    auto* entry = static_cast<StorageFile*>(malloc(sizeof(StorageFile)));
    // The entry keeps the caller's pointer, so the File must outlive it. The path is copied
    // because callers pass the scratch string.
    entry->file = file;
    entry->path = dexi_string_alloc_set(path);
    entry->access_mode = access_mode;
    entry->next = storage->files;
    storage->files = entry;
    return entry;
}

void storage_file_remove(StorageData* storage, File* file) {
    // link addresses the pointer that leads to the entry, so removing the head needs no special
    // case.
    for (StorageFile** link = &storage->files; *link != nullptr; link = &(*link)->next) {
        StorageFile* entry = *link;
        if (entry->file->file_id != file->file_id) continue;
        *link = entry->next;
        dexi_string_free(entry->path);
        free(entry);
        file->file_id = 0;
        return;
    }
    dexi_crash("Storage: no registry entry for the handle");
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_find_file(storage, file);
    dexi_check(entry != nullptr);
    return entry->file_data;
}

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_find_file(storage, file);
    dexi_check(entry != nullptr);
    // storage_file_remove frees the entry but not what file_data points to, so the backend must
    // release that in its close.
    entry->file_data = file_data;
}
