// Command registry: a name-ordered array of commands behind a recursive mutex (help and
// completions iterate under it while the shell may look commands up). Exclusive commands own a
// binary semaphore that the shell holds while one instance runs.
#include "cli/cli_registry.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/mutex.h"

namespace {

// Stores commands by name in one growing array that is kept sorted, so lookups can use binary
// search. Adding builds the new entry first, then takes the lock, searches, drops an entry of the
// same name and inserts at the index found. Each entry owns its name string and, for exclusive
// commands, its semaphore. A lookup copies the command out under the lock, while the tree
// accessors return pointers into the array and so rely on the caller to hold the lock.
struct CliCommandEntry {
    DexiString* name;
    CliRegistryCommand command;
};

}  // namespace

// The first size entries are in use, in ascending name order and without duplicates; the slots up
// to capacity hold nothing valid.
struct CliCommandTree {
    CliCommandEntry* entries;
    size_t size;
    size_t capacity;
};

struct CliRegistry {
    CliCommandTree commands;
    DexiMutex* mutex;
};

namespace {

// A tree of capacity 0 gets this many slots and each later growth doubles them: 16, 32, 64.
constexpr size_t kTreeInitialCapacity = 16;

// Index of `name`, or of the place where it would go.
size_t tree_lower_bound(const CliCommandTree* tree, const char* name) {
    size_t low = 0;
    size_t high = tree->size;
    while(low < high) {
        // Names before low sort below the key and those from high on do not. With echo, free, top
        // and the key log, middle 1 moves low to 2, middle 2 moves high to 2, and 2 is returned.
        const size_t middle = (low + high) / 2;
        if(dexi_string_cmp_str(tree->entries[middle].name, name) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// The index is set even when the result is false; it is then the insertion place.
bool tree_find(const CliCommandTree* tree, const char* name, size_t* index) {
    *index = tree_lower_bound(tree, name);
    // The size test comes first, because a name that sorts after all others gives an index one
    // past the last entry.
    return *index < tree->size && dexi_string_equal_str(tree->entries[*index].name, name);
}

// Frees what the entry owns, not its slot, which belongs to the array.
void entry_release(CliCommandEntry* entry) {
    dexi_string_free(entry->name);
    if(entry->command.run_semaphore != nullptr) dexi_semaphore_free(entry->command.run_semaphore);
}

// The index must come from tree_find under the same lock, or the order that the binary search
// needs is lost.
void tree_insert(CliCommandTree* tree, size_t index, const CliCommandEntry& entry) {
    if(tree->size == tree->capacity) {
        const size_t capacity = tree->capacity == 0 ? kTreeInitialCapacity : tree->capacity * 2;
        auto* grown = static_cast<CliCommandEntry*>(malloc(capacity * sizeof(CliCommandEntry)));
        // A byte copy moves ownership of the strings and semaphores to the new block, so the old
        // one is freed without releasing its entries.
        if(tree->size > 0) memcpy(grown, tree->entries, tree->size * sizeof(CliCommandEntry));
        free(tree->entries);
        tree->entries = grown;
        tree->capacity = capacity;
    }
    // Source and destination overlap, hence memmove. Inserting at the end moves zero bytes.
    memmove(&tree->entries[index + 1], &tree->entries[index],
            (tree->size - index) * sizeof(CliCommandEntry));
    tree->entries[index] = entry;
    tree->size++;
}

// Releases the entry before the later ones slide over it, as its pointers are lost afterwards.
void tree_erase(CliCommandTree* tree, size_t index) {
    entry_release(&tree->entries[index]);
    memmove(&tree->entries[index], &tree->entries[index + 1],
            (tree->size - index - 1) * sizeof(CliCommandEntry));
    tree->size--;
}

// Holds the registry mutex for a scope, so early returns unlock too.
class RegistryLock {
public:
    explicit RegistryLock(CliRegistry* registry) : registry_(registry) {
        cli_registry_lock(registry_);
    }
    ~RegistryLock() { cli_registry_unlock(registry_); }
    // A copy would release the mutex a second time.
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    CliRegistry* registry_;
};

}  // namespace

CliRegistry* cli_registry_alloc(void) {
    auto* registry = static_cast<CliRegistry*>(malloc(sizeof(CliRegistry)));
    // Recursive, so a thread that already holds the lock through cli_registry_lock can still call
    // functions that take it themselves.
    registry->mutex = dexi_mutex_alloc(DexiMutexTypeRecursive);
    return registry;
}

// Takes no lock and destroys the mutex, so no other thread may still be using the registry.
void cli_registry_free(CliRegistry* registry) {
    dexi_check(registry);
    for(size_t index = 0; index < registry->commands.size; index++) {
        entry_release(&registry->commands.entries[index]);
    }
    free(registry->commands.entries);
    dexi_mutex_free(registry->mutex);
    free(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliRegistryCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context,
                                kCliCommandDefaultStackSize);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliRegistryCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    dexi_check(registry);
    dexi_check(name);
    dexi_check(callback);
    // A command run in the shell's own thread cannot also ask to be left without standard I/O.
    dexi_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    dexi_check(strchr(name, ' ') == nullptr);
    dexi_check(name[0] != '\0');

    CliCommandEntry entry{};
    entry.name = dexi_string_alloc_set_str(name);
    entry.command.context = context;
    entry.command.execute_callback = callback;
    entry.command.flags = flags;
    entry.command.stack_depth = stack_size;
    // Starts with its one unit available, so the first run can take it; other commands have null
    // here.
    entry.command.run_semaphore =
        (flags & CliCommandFlagExclusive) ? dexi_semaphore_alloc(1, 1) : nullptr;

    // Locked only now, so the checks and allocations above do not hold up other threads.
    RegistryLock lock(registry);
    size_t index = 0;
    if(tree_find(&registry->commands, name, &index)) {
        // A shell may be running the old instance and will release its semaphore: keep it.
        CliRegistryCommand& old = registry->commands.entries[index].command;
        if(old.run_semaphore != nullptr && entry.command.run_semaphore != nullptr) {
            dexi_semaphore_free(entry.command.run_semaphore);
            entry.command.run_semaphore = old.run_semaphore;
            // Cleared so that tree_erase does not free the semaphore the new entry has just taken
            // over.
            old.run_semaphore = nullptr;
        }
        // The new entry has the same name, so the index stays the right place for it after the
        // erase.
        tree_erase(&registry->commands, index);
    }
    tree_insert(&registry->commands, index, entry);
}

// Brings the name into a form without spaces before the search: " my cmd " looks for "my_cmd". An
// unknown name changes nothing.
void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    dexi_check(registry);
    dexi_check(name);
    DexiString* key = dexi_string_alloc_set_str(name);
    dexi_string_trim(key, " ");
    dexi_string_replace_all_str(key, " ", "_");
    {
        RegistryLock lock(registry);
        size_t index = 0;
        if(tree_find(&registry->commands, dexi_string_get_cstr(key), &index)) {
            tree_erase(&registry->commands, index);
        }
    }
    dexi_string_free(key);
}

// Copies the command, so the caller can read its fields after the lock is gone, but the semaphore
// and context behind the copied pointers are still shared. On false the output is left untouched.
bool cli_registry_get_command(CliRegistry* registry, const char* name,
                              CliRegistryCommand* command) {
    dexi_check(registry);
    dexi_check(name);
    dexi_check(command);
    RegistryLock lock(registry);
    size_t index = 0;
    if(!tree_find(&registry->commands, name, &index)) return false;
    *command = registry->commands.entries[index].command;
    return true;
}

// Waits without limit. Each call needs one cli_registry_unlock from the same thread, nested calls
// included.
void cli_registry_lock(CliRegistry* registry) {
    dexi_check(registry);
    dexi_check(dexi_mutex_acquire(registry->mutex, DexiWaitForever) == DexiStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    dexi_check(registry);
    dexi_check(dexi_mutex_release(registry->mutex) == DexiStatusOk);
}

// Does not lock: hold the registry lock from this call until the last use of the tree.
const CliCommandTree* cli_registry_get_commands(CliRegistry* registry) {
    dexi_check(registry);
    return &registry->commands;
}

size_t cli_command_tree_size(const CliCommandTree* tree) {
    dexi_check(tree);
    return tree->size;
}

// The text belongs to the entry and goes away when the command is deleted or replaced.
const char* cli_command_tree_get_name(const CliCommandTree* tree, size_t index) {
    dexi_check(tree);
    dexi_check(index < tree->size);
    return dexi_string_get_cstr(tree->entries[index].name);
}

// Points into the array, which an insert may move or reallocate, so do not keep it beyond the
// lock.
const CliRegistryCommand* cli_command_tree_get_command(const CliCommandTree* tree, size_t index) {
    dexi_check(tree);
    dexi_check(index < tree->size);
    return &tree->entries[index].command;
}
