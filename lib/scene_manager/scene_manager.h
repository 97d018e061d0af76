// Scene manager: an application's screens as scenes (enter, event, exit callbacks over the
// application's context) on a stack; the top scene is current. Every change calls exactly one exit
// (of the scene left, if any) before the stack changes and one enter (of the new top) after it.
//
// Runs entirely in the calling thread (the application's loop thread); not thread-safe. Each scene
// keeps one private data block for the manager's life, reachable only while it is current.
#pragma once

#include <cstddef>
#include <cstdint>

enum SceneManagerEventType : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
};

struct SceneManagerEvent {
    SceneManagerEventType type;
    uint32_t event;  // the application's code for Custom, 0 for Back
};

struct Scene {
    void (*enter_callback)(void* context);
    void (*exit_callback)(void* context);
    bool (*event_callback)(const SceneManagerEvent* event, void* context);  // true = handled
    size_t data_size;
};

constexpr uint32_t kSceneManagerNoScene = 0xFFFFFFFF;

typedef struct SceneManager SceneManager;

#ifdef __cplusplus
extern "C" {
#endif

SceneManager* scene_manager_alloc(const Scene* const* scenes, uint32_t scene_count, void* context);
// Exits the current scene (if any) and frees every data block.
void scene_manager_free(SceneManager* manager);

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
// False when the stack is empty or becomes empty (nothing is entered then: the application leaves).
bool scene_manager_previous_scene(SceneManager* manager);
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
// The current scene first; when it does not handle Back, the previous scene.
bool scene_manager_handle_back_event(SceneManager* manager);
// Goes back to the nearest earlier occurrence of `scene_id` below the current scene, dropping
// everything above it without calls. False (and nothing changes) when there is none.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id);
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);
uint32_t scene_manager_get_current_scene_id(SceneManager* manager);
const Scene* scene_manager_get_current_scene(SceneManager* manager);
// The current scene's data block (a failed check for any other scene).
void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
