// The thread list behind "top": one item per kernel task, refreshed by each enumeration, with the
// CPU share of every task between the last two enumerations. Items keep copies of names, so the
// list stays readable after the threads it shows have ended.
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/memmgr.h"
#include "dexi/core/thread.h"

// Each enumeration snapshots the kernel's tasks into a temporary table, refreshes or creates one
// heap item per task, then drops the items whose task is absent from the table. The CPU and
// interrupt shares come from pairs of previous and current run-time counters, so they need two
// enumerations before they mean anything. Items are matched by task record address alone. The
// accessors read what the last enumeration left and take no lock, so callers must not let them
// overlap with an enumeration of the same list.
struct DexiThreadList {
    DexiThreadListItem** items;  // in the order the tasks were first seen
    size_t size;
    size_t capacity;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

// Above this a reading is taken as a counter that wrapped or restarted, not as real use.
constexpr float kCpuPercentPlausible = 200.0f;

// Borrowed task pointers, used only within one enumeration while scheduling is suspended.
struct TaskTable {
    KernelTask** tasks;
    size_t size;
    size_t capacity;
};

void task_table_visit(KernelTask* task, void* context) {
    auto* table = static_cast<TaskTable*>(context);
    // Tasks beyond the capacity are skipped rather than written past the array.
    if(table->size < table->capacity) table->tasks[table->size++] = task;
}

bool task_table_contains(const TaskTable& table, DexiThreadId thread) {
    for(size_t index = 0; index < table.size; index++) {
        if(table.tasks[index] == thread) return true;
    }
    return false;
}

void item_set_text(const char** field, const char* text) {
    // Unchanged text keeps its allocation, so a pointer read from the item earlier stays valid.
    // Changed text frees the old copy.
    if(*field != nullptr && text != nullptr && strcmp(*field, text) == 0) return;
    free(const_cast<char*>(*field));
    *field = text != nullptr ? strdup(text) : nullptr;
}

void item_free(DexiThreadListItem* item) {
    free(const_cast<char*>(item->app_id));
    free(const_cast<char*>(item->name));
    free(item);
}

DexiThreadListItem* list_find_or_insert(DexiThreadList* list, DexiThreadId thread) {
    for(size_t index = 0; index < list->size; index++) {
        // A new task whose record reuses an ended task's address takes over that item, including
        // its old counter.
        if(list->items[index]->thread == thread) return list->items[index];
    }
    if(list->size == list->capacity) {
        // Capacity grows 0, 16, 32, 64. Only the pointer array may move, so item pointers already
        // handed out survive growth.
        list->capacity = list->capacity == 0 ? 16 : list->capacity * 2;
        list->items = static_cast<DexiThreadListItem**>(
            realloc(list->items, list->capacity * sizeof(DexiThreadListItem*)));
    }
    auto* item = static_cast<DexiThreadListItem*>(malloc(sizeof(DexiThreadListItem)));
    item->thread = thread;
    list->items[list->size++] = item;
    return item;
}

void item_update(DexiThreadListItem* item, KernelTask* task, uint32_t tick) {
    item_set_text(&item->app_id, dexi_thread_get_appid(task));
    item_set_text(&item->name, dexi_thread_get_name(task));
    item->priority = kernel_task_get_priority(task);
    item->stack_address = reinterpret_cast<uintptr_t>(kernel_task_get_stack_address(task));
    size_t heap = memmgr_heap_get_thread_memory(task);
    // SIZE_MAX is not a byte count here and is shown as 0.
    item->heap = heap == SIZE_MAX ? 0 : heap;
    item->stack_size = static_cast<uint32_t>(kernel_task_get_stack_size(task));
    item->stack_min_free = static_cast<uint32_t>(kernel_task_get_stack_never_used(task));
    item->state = dexi_thread_state_name(kernel_task_get_state(task));
    // The old reading must be shifted before the new one is stored, and only once per enumeration,
    // or the interval no longer matches that of the total run time.
    item->counter_previous = item->counter_current;
    item->counter_current = kernel_task_get_run_time(task);
    item->tick = tick;
}

float item_cpu(const DexiThreadListItem* item, uint32_t runtime_delta) {
    if(item->counter_previous == 0 || item->counter_current == 0 || runtime_delta == 0) return 0;
    // Unsigned subtraction stays right across one wrap: 0xFFFFFF00 to 0x100 gives 512. A restarted
    // counter, 5000 to 200, gives a huge delta that the plausibility limit turns into 0. Normally,
    // 600 out of a runtime delta of 2000 gives 30 percent.
    uint32_t delta = item->counter_current - item->counter_previous;
    float cpu = static_cast<float>(delta) / static_cast<float>(runtime_delta) * 100.0f;
    return cpu > kCpuPercentPlausible ? 0 : cpu;
}

// Drops the items of ended tasks and computes the CPU share of the others.
void list_process(DexiThreadList* list, const TaskTable& seen) {
    list->runtime_previous = list->runtime_current;
    list->runtime_current = kernel_get_total_run_time();
    list->isr_previous = list->isr_current;
    list->isr_current = kernel_get_isr_run_time();
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;

    size_t kept = 0;
    for(size_t index = 0; index < list->size; index++) {
        DexiThreadListItem* item = list->items[index];
        if(!task_table_contains(seen, item->thread)) {
            item_free(item);
            continue;
        }
        item->cpu = item_cpu(item, runtime_delta);
        // Compacts in place, keeping the order. With A, B, C and B ended, C moves to slot 1 and
        // the size becomes 2. The write index never passes the read index.
        list->items[kept++] = item;
    }
    list->size = kept;
}

}  // namespace

DexiThreadList* dexi_thread_list_alloc(void) {
    return static_cast<DexiThreadList*>(malloc(sizeof(DexiThreadList)));
}

void dexi_thread_list_free(DexiThreadList* list) {
    dexi_check(list);
    for(size_t index = 0; index < list->size; index++) item_free(list->items[index]);
    free(list->items);
    free(list);
}

size_t dexi_thread_list_size(DexiThreadList* list) {
    dexi_check(list);
    return list->size;
}

// The item belongs to the list and lasts until an enumeration drops it or the list is freed.
DexiThreadListItem* dexi_thread_list_get_at(DexiThreadList* list, size_t index) {
    dexi_check(list);
    dexi_check(index < list->size);
    return list->items[index];
}

float dexi_thread_list_get_isr_time(DexiThreadList* list) {
    dexi_check(list);
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if(runtime_delta == 0) return 0;
    float share = static_cast<float>(list->isr_current - list->isr_previous) /
                  static_cast<float>(runtime_delta);
    // Capped because the two counters are read one after the other, not at the same instant.
    return share > 1.0f ? 1.0f : share;
}

bool dexi_thread_enumerate(DexiThreadList* list) {
    dexi_check(list);
    dexi_check(!kernel_in_isr());

    // Keeps other threads from ending a task between the walk and the reads of its record.
    kernel_suspend_all();
    uint32_t tick = kernel_get_tick();
    TaskTable table = {nullptr, 0, kernel_task_count()};
    table.tasks = static_cast<KernelTask**>(malloc(sizeof(KernelTask*) * (table.capacity + 1)));
    kernel_task_for_each(task_table_visit, &table);
    for(size_t index = 0; index < table.size; index++) {
        item_update(list_find_or_insert(list, table.tasks[index]), table.tasks[index], tick);
    }
    // Runs after every item is updated, since the CPU share needs both of its counters.
    list_process(list, table);
    kernel_resume_all();

    free(table.tasks);
    return true;
}
