// The scene stack. Ids are checked against the table on every call that takes one.
#include "scene_manager/scene_manager.h"

#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"

namespace {

// Turns changes to a stack of scene ids into callbacks of the scenes in the caller's table. A
// transition runs exit_current while the old scene is still on top, changes the stack, then runs
// enter_current, which looks up the new top. Events go to the top scene alone, and a Back event it
// does not handle becomes a step to the previous scene. The stack and the data blocks belong to
// the manager; the table and the context are borrowed.
constexpr size_t kInitialStackCapacity = 4;

}  // namespace

struct SceneManager {
    // Kept as a pointer, not copied, so the table and its scenes must outlive the manager.
    const Scene* const* scenes;
    // Indexed by scene id, not by stack position: two stack entries with one id share a block. The
    // slot is null when data_size is 0.
    void** scene_data;
    uint32_t scene_count;
    uint32_t* scene_id_stack;
    size_t stack_size;
    size_t stack_capacity;
    void* context;
};

namespace {

bool stack_empty(const SceneManager* m) { return m->stack_size == 0; }

// Needs a non-empty stack; with a size of 0 the index would wrap around.
uint32_t current(const SceneManager* m) { return m->scene_id_stack[m->stack_size - 1]; }

void push(SceneManager* m, uint32_t scene_id) {
    // Capacity starts at 4, so pushing the fifth scene doubles it to 8.
    if (m->stack_size == m->stack_capacity) {
        m->stack_capacity *= 2;
        m->scene_id_stack = static_cast<uint32_t*>(realloc(m->scene_id_stack, m->stack_capacity * sizeof(uint32_t)));
    }
    m->scene_id_stack[m->stack_size++] = scene_id;
}

void exit_current(SceneManager* m) {
    // The first scene of an empty stack has nothing to exit, so next_scene can call this
    // unconditionally.
    if (!stack_empty(m)) m->scenes[current(m)]->exit_callback(m->context);
}

void enter_current(SceneManager* m) { m->scenes[current(m)]->enter_callback(m->context); }

void check_id(const SceneManager* m, uint32_t scene_id) {
    dexi_check(m != nullptr);
    // This also rejects kSceneManagerNoScene, since no 32-bit count exceeds 0xFFFFFFFF.
    dexi_check(scene_id < m->scene_count);
}

bool send(SceneManager* m, const SceneManagerEvent& event) {
    if (stack_empty(m)) return false;
    return m->scenes[current(m)]->event_callback(&event, m->context);
}

}  // namespace

SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context) {
    dexi_check(scenes != nullptr);
    dexi_check(scene_count > 0);
    auto* m = static_cast<SceneManager*>(calloc(1, sizeof(SceneManager)));
    m->scenes = scenes;
    m->scene_count = scene_count;
    m->context = context;
    m->scene_data = static_cast<void**>(calloc(scene_count, sizeof(void*)));
    for (uint32_t id = 0; id < scene_count; ++id) {
        if (scenes[id]->data_size > 0) m->scene_data[id] = calloc(1, scenes[id]->data_size);
    }
    m->stack_capacity = kInitialStackCapacity;
    m->scene_id_stack = static_cast<uint32_t*>(malloc(m->stack_capacity * sizeof(uint32_t)));
    return m;
}

void scene_manager_free(SceneManager* manager) {
    dexi_check(manager != nullptr);
    // Must come before the frees, because the exit callback may still use its scene's data block.
    exit_current(manager);
    for (uint32_t id = 0; id < manager->scene_count; ++id) free(manager->scene_data[id]);
    free(manager->scene_data);
    free(manager->scene_id_stack);
    free(manager);
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    exit_current(manager);
    push(manager, scene_id);
    enter_current(manager);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    dexi_check(manager != nullptr);
    if (stack_empty(manager)) return false;
    exit_current(manager);
    // Dropped after the exit, which needs the old id on top. Leaving the only scene gives size 0
    // and the result false.
    --manager->stack_size;
    if (stack_empty(manager)) return false;
    enter_current(manager);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    dexi_check(manager != nullptr);
    return send(manager, {SceneManagerEventTypeCustom, event});
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    dexi_check(manager != nullptr);
    // If the callback changes the stack itself and still returns false, the step back applies to
    // the new top.
    if (send(manager, {SceneManagerEventTypeBack, 0})) return true;
    return scene_manager_previous_scene(manager);
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    if (stack_empty(manager)) return false;
    // The search starts below the top, so the current scene never matches itself.
    size_t index = manager->stack_size - 1;
    while (index > 0) {
        --index;
        if (manager->scene_id_stack[index] != scene_id) continue;
        exit_current(manager);
        // Cutting at the match and pushing the id again leaves it on top: for A, B, C and a search
        // for A, index is 0 and the size goes from 3 to 0 to 1.
        manager->stack_size = index;
        push(manager, scene_id);
        enter_current(manager);
        return true;
    }
    return false;
}

bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    // Written as i + 1 so that an empty stack does not underflow; the top entry is left out.
    for (size_t i = 0; i + 1 < manager->stack_size; ++i) {
        if (manager->scene_id_stack[i] == scene_id) return true;
    }
    return false;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    if (stack_empty(manager)) return false;
    exit_current(manager);
    manager->scene_id_stack[manager->stack_size - 1] = scene_id;
    enter_current(manager);
    return true;
}

uint32_t scene_manager_get_current_scene_id(SceneManager* manager) {
    dexi_check(manager != nullptr);
    return stack_empty(manager) ? kSceneManagerNoScene : current(manager);
}

const Scene* scene_manager_get_current_scene(SceneManager* manager) {
    dexi_check(manager != nullptr);
    return stack_empty(manager) ? nullptr : manager->scenes[current(manager)];
}

void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id) {
    check_id(manager, scene_id);
    // A scene is still current in its own enter and exit callbacks, so it can reach its block
    // there.
    dexi_check(!stack_empty(manager) && current(manager) == scene_id);
    return manager->scene_data[scene_id];
}
