// The scene stack as an application drives it: exactly one exit and one enter per change, scenes
// skipped over get no calls, Back falls through to the previous scene, and data blocks belong to
// the current scene alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_test.h"
#include "kernel/exit_status.h"
#include "scene_manager/scene_manager.h"

namespace {

// Drives the scene manager with three recording scenes and compares the text their callbacks leave
// behind. Each Recorder appends a sign or word and its scene's letter to App::calls, so "-C+A"
// means that C was exited and then A entered. The arrange helper builds a starting stack and
// clears the record, after which a test performs its action and checks the result, the calls and
// the current scene. Misuse is tested in a child process that has to end with the halt status.
enum SceneId : uint32_t { A, B, C, SceneCount };
constexpr char kNames[] = "ABC";

struct App {
    // Grows in call order, so comparing it checks the order of callbacks as well as their number.
    std::string calls;
    // The answer every scene gives to Back; false lets the manager step to the previous scene.
    bool handles_back = false;
    SceneManager* manager = nullptr;
};

// Scene callbacks are plain function pointers and receive only the shared context, so the scene's
// identity has to come from the template argument.
template <uint32_t Id>
struct Recorder {
    static void enter(void* context) { static_cast<App*>(context)->calls += std::string("+") + kNames[Id]; }
    static void exit(void* context) { static_cast<App*>(context)->calls += std::string("-") + kNames[Id]; }
    static bool event(const SceneManagerEvent* event, void* context) {
        auto* app = static_cast<App*>(context);
        app->calls += std::string(event->type == SceneManagerEventTypeBack ? "back" : "custom") + kNames[Id];
        // Custom events count as handled only for code 7, the code the table below sends.
        return event->type == SceneManagerEventTypeBack ? app->handles_back : event->event == 7;
    }
    // Only A asks for a data block, 16 bytes long; B and C cover the case without one.
    static constexpr Scene scene{enter, exit, event, Id == A ? 16u : 0u};
};

// The order must follow SceneId, because the manager uses the id as the index into this table.
const Scene* const kScenes[] = {&Recorder<A>::scene, &Recorder<B>::scene, &Recorder<C>::scene};

// Builds the stack `ids` and forgets the calls that took.
void arrange(App& app, std::initializer_list<uint32_t> ids) {
    // The app is the context of every callback, so it must live until the manager is freed.
    app.manager = scene_manager_alloc(kScenes, SceneCount, &app);
    for (uint32_t id : ids) scene_manager_next_scene(app.manager, id);
    app.calls.clear();
}

TEST(SceneManager, TransitionsCallOneExitAndOneEnter) {
    // In the first case the stack A, B, C is searched for A: C is exited and A entered, and B must
    // leave no trace. In the second, A is on top and also at the bottom, so the search has to pass
    // over the top one and still produce an exit and an enter.
    const struct {
        const char* name;
        std::initializer_list<uint32_t> stack;
        bool (*act)(SceneManager*);
        bool result;
        std::string calls;
        uint32_t current;
    } cases[] = {
        {"search A over B, C", {A, B, C}, [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, A); },
         true, "-C+A", A},
        {"search A from an upper A", {A, B, A}, [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, A); },
         true, "-A+A", A},
        {"search a scene not below", {A, B}, [](SceneManager* m) { return scene_manager_search_and_switch_to_previous_scene(m, C); },
         false, "", B},
        {"back not handled on A alone", {A}, [](SceneManager* m) { return scene_manager_handle_back_event(m); }, false,
         "backA-A", kSceneManagerNoScene},
        {"back not handled on A, B", {A, B}, [](SceneManager* m) { return scene_manager_handle_back_event(m); }, true,
         "backB-B+A", A},
        {"replace B with C", {A, B}, [](SceneManager* m) { return scene_manager_replace_current_scene(m, C); }, true,
         "-B+C", C},
        {"replace on an empty stack", {}, [](SceneManager* m) { return scene_manager_replace_current_scene(m, C); },
         false, "", kSceneManagerNoScene},
        {"previous on an empty stack", {}, [](SceneManager* m) { return scene_manager_previous_scene(m); }, false, "",
         kSceneManagerNoScene},
        {"custom event handled", {A, C}, [](SceneManager* m) { return scene_manager_handle_custom_event(m, 7); }, true,
         "customC", C},
        {"custom event with no scene", {}, [](SceneManager* m) { return scene_manager_handle_custom_event(m, 7); },
         false, "", kSceneManagerNoScene},
    };
    for (const auto& c : cases) {
        App app;
        arrange(app, c.stack);
        EXPECT_EQ(c.act(app.manager), c.result) << c.name;
        // Checked before the free below, which would add the exit of the scene still on top.
        EXPECT_EQ(app.calls, c.calls) << c.name;
        EXPECT_EQ(scene_manager_get_current_scene_id(app.manager), c.current) << c.name;
        scene_manager_free(app.manager);
    }
}

TEST(SceneManager, HandledBackStaysAndFreeExitsTheCurrentScene) {
    App app;
    app.handles_back = true;
    arrange(app, {A, B});
    EXPECT_TRUE(scene_manager_handle_back_event(app.manager));
    EXPECT_TRUE(scene_manager_has_previous_scene(app.manager, A));
    // B is on the stack but only as the current scene, which does not count as a previous one.
    EXPECT_FALSE(scene_manager_has_previous_scene(app.manager, B));
    scene_manager_free(app.manager);
    // "backB" comes from the handled event, which caused no transition, and "-B" from the free. A
    // lies below the top and gets no exit.
    EXPECT_EQ(app.calls, "backB-B");
}

TEST(SceneManager, DataBlocksLastAcrossVisitsAndBelongToTheCurrentScene) {
    App app;
    arrange(app, {A});
    auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(app.manager, A));
    ASSERT_NE(data, nullptr);
    // Index 15 is the last of A's 16 bytes, and the block starts out zeroed.
    EXPECT_EQ(data[15], 0);
    data[0] = 42;
    scene_manager_next_scene(app.manager, B);
    EXPECT_EQ(scene_manager_get_scene_data(app.manager, B), nullptr);  // B asked for none
    scene_manager_previous_scene(app.manager);
    // A was left on the stack while B was current; its block must come back with the 42 written
    // earlier.
    EXPECT_EQ(static_cast<uint8_t*>(scene_manager_get_scene_data(app.manager, A))[0], 42);
    scene_manager_free(app.manager);
}

TEST(SceneManagerDeathTest, MisuseStopsTheSystem) {
    // With A, B on the stack, A is a valid id but not current, while SceneCount is 3, the first id
    // outside the table.
    const struct {
        const char* name;
        void (*act)(SceneManager*);
    } cases[] = {
        {"data of a scene below the top", [](SceneManager* m) { scene_manager_get_scene_data(m, A); }},
        {"id beyond the table", [](SceneManager* m) { scene_manager_next_scene(m, SceneCount); }},
    };
    for (const auto& c : cases) {
        // The whole firmware run sits inside the macro, so the halt ends the child process and the
        // loop goes on with the next case.
        EXPECT_EXIT(firmware_test_run([&] {
                        App app;
                        arrange(app, {A, B});
                        c.act(app.manager);
                    }),
                    testing::ExitedWithCode(kExitStatusHalt), "")
            << c.name;
    }
}

}  // namespace
