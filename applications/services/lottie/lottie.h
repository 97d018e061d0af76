// The Lottie rendering service ("LottieSrv", record "lottie"): renders vector animations frame by
// frame into 32-bit ARGB buffers (premultiplied alpha), all in its own thread, so the one
// rendering engine and its large stack serve every client.
//
// Every call waits for the service. Frame callbacks run in the service's thread: copy or hand on
// the buffer before returning; the next frame overwrites it.
#pragma once

#include <cstddef>
#include <cstdint>

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

typedef void (*LottieServiceTaskCallback)(const void* canvas_buf, void* context);

struct LottieServiceTaskInfo {
    int32_t canvas_width;
    int32_t canvas_height;
    size_t canvas_buf_size;  // width × height × 4
};

#ifdef __cplusplus
extern "C" {
#endif

int32_t lottie_srv(void* p);

LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context);
void lottie_service_task_free(LottieServiceTask* task);
// Loads the document; false when it cannot be read or rendered.
bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path);
// Applies a slot text (JSON) over the document; a new override replaces the previous one.
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str);
// False until a source is set.
bool lottie_service_task_get_info(const LottieServiceTask* task, LottieServiceTaskInfo* info);
// Renders the first frame at once and, for more than one frame, the following ones at the
// document's frame rate until the task is freed. False until a source is set.
bool lottie_service_task_start(LottieServiceTask* task);

#ifdef __cplusplus
}
#endif
