// The descriptor layer through which library code that uses open/read/write/lseek reaches the
// storage. The storage service creates it once at start; the hooks themselves come with the
// storage helpers library.
#include "dexi/core/check.h"
#include "storage/storage_i.h"

void storage_posix_init(Storage* storage) { dexi_check(storage != nullptr); }
