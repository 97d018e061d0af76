// Prints how long the storage's tree operations take on the simulated board (a program, not a
// test): a chain of nested directories, each holding one small file, is copied with
// storage_common_copy and removed with storage_simply_remove_recursive, for each depth given as
// an argument (default 100, 200 and 400). Host processor seconds of the whole program (the card
// model's own cost of resolving deep paths included), which a busy machine disturbs less than
// wall-clock time.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dexi/core/record.h"
#include "dexi/core/string.h"
#include "dexi/core/thread.h"
#include "firmware_test.h"
#include "models/backup_domain.h"
#include "storage/storage.h"
#include "storage/tests/storage_service.h"

namespace {

double processor_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool make_chain(Storage* storage, const char* root, int depth) {
    DexiString* path = dexi_string_alloc_set_str(root);
    bool ok = storage_common_mkdir(storage, root) == FSE_OK;
    for (int level = 0; ok && level < depth; ++level) {
        DexiString* file = dexi_string_alloc_printf("%s/f", dexi_string_get_cstr(path));
        ok = storage_simply_write_entire_file(storage, dexi_string_get_cstr(file), "x", 1);
        dexi_string_free(file);
        dexi_string_cat_str(path, "/d");
        ok = ok && storage_common_mkdir(storage, dexi_string_get_cstr(path)) == FSE_OK;
    }
    dexi_string_free(path);
    return ok;
}

void measure(Storage* storage, int depth) {
    if (!make_chain(storage, "/ext/chain", depth)) {
        printf("depth %5d: the chain could not be made\n", depth);
        return;
    }
    double start = processor_seconds();
    const FS_Error copied = storage_common_copy(storage, "/ext/chain", "/ext/copy");
    const double copy_seconds = processor_seconds() - start;
    start = processor_seconds();
    const bool removed = storage_simply_remove_recursive(storage, "/ext/chain") &&
                         storage_simply_remove_recursive(storage, "/ext/copy");
    const double remove_seconds = (processor_seconds() - start) / 2;
    printf("depth %5d: copy %8.3f s (%s), remove %8.3f s (%s)\n", depth, copy_seconds,
           storage_error_get_desc(copied), remove_seconds, removed ? "removed" : "failed");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> depths;
    for (int i = 1; i < argc; ++i) depths.push_back(std::atoi(argv[i]));
    if (depths.empty()) depths = {100, 200, 400};
    const std::string folder = std::filesystem::temp_directory_path() / "storage_tree_benchmark_data";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    backup_domain_set_folder(folder);
    FirmwareTestOptions options;
    options.log_level = 2;
    firmware_test_run([&] {
        Storage* storage = storage_service_start();
        for (int depth : depths) measure(storage, depth);
        dexi_record_close(RECORD_STORAGE);
    }, options);
    std::filesystem::remove_all(folder);
    return 0;
}
