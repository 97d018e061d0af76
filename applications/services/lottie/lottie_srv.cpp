// The Lottie service thread: one request at a time from a queue of depth 1, handled by a table
// indexed by the request type; the frame timers of the tasks run on the same loop.
#include <rlottie.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dexi/core/api_lock.h"
#include "dexi/core/check.h"
#include "dexi/core/event_loop.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log.h"
#include "dexi/core/record.h"
#include "lottie/lottie.h"
#include "lottie/lottie_document.h"
#include "storage/storage.h"

namespace {

// Public calls are turned into messages that the service thread handles one at a time. Each call
// builds its message on its own stack, queues it and sleeps on a lock; handle_message picks the
// handler, stores the result and releases the lock. A task must be given a source before it can be
// started, overridden or asked for its size. Starting arms timers whose callback, render_frame,
// draws into the task's canvas and passes it to the client. Handlers and timers share one thread,
// so the task's state needs no lock of its own.
constexpr const char* kTag = "Lottie";
constexpr int32_t kMaxCanvasSide = 320;  // beyond both displays: refused rather than filling the heap
constexpr size_t kReadChunk = 512;

// The values index kHandlers, so both must keep the same order. LottieServiceRequestTypeMax is no
// request but the table's size and the bound checked before the lookup.
enum LottieServiceRequestType : uint8_t {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
    LottieServiceRequestTypeMax = 6,
};

// Bundles the two arguments of an alloc so that they fit the message's single pointer.
struct AllocRequest {
    LottieServiceTaskCallback callback;
    void* context;
};

// The queue copies this struct but not what it points to. The pointers lead into the caller's
// memory and stay valid because the caller sleeps until the handler is done.
struct LottieServiceMessage {
    LottieServiceRequestType type;
    LottieServiceTask* task;
    // The request type decides which member is valid; free and start use none.
    union {
        const AllocRequest* alloc;
        const char* text;  // file path or slot text
        LottieServiceTaskInfo* info;
    };
    void* result;  // bool* or LottieServiceTask**
    DexiApiLock lock;
};

}  // namespace

struct LottieService {
    DexiEventLoop* event_loop;
    DexiMessageQueue* queue;
    Storage* storage;
};

// Its engine objects live on the engine's own allocator; the task itself on the device heap.
struct LottieServiceTask {
    // Lets later calls reach the service's queue from the task alone.
    LottieService* owner;
    DexiEventLoopTimer* timer;
    DexiEventLoopTimer* first_frame;  // the immediate frame of a start; cancelled with the task
    // Null until a source has been accepted; handle_get_info and handle_start use that as the sign
    // of a missing source.
    uint32_t* canvas_buf;
    std::unique_ptr<rlottie::Animation> animation;  // the engine's picture and animation
    std::string document;  // as loaded, without slots: every override starts from it
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    float fps;
    // Index of the last frame, not the count: 29 for a document of 30 frames.
    float max_frame;
    // Kept as a fraction, so that parts of a frame add up between timer ticks.
    float current_frame;
    uint32_t last_frame_time;
};

namespace {

std::unique_ptr<rlottie::Animation> load_animation(const std::string& document) {
    // No resource folder and no cache: a document is never resolved against host paths.
    return rlottie::Animation::loadFromData(document, std::string(), std::string(), false);
}

// The size is checked before anything is read. The file is closed and freed on the failing path
// too.
bool read_file(Storage* storage, const char* path, std::string* text) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) &&
              storage_file_size(file) <= kLottieDocumentMaxBytes;
    char* chunk = static_cast<char*>(malloc(kReadChunk));
    while (ok) {
        const size_t read = storage_file_read(file, chunk, kReadChunk);
        text->append(chunk, read);
        // A short read marks the end. A file of exactly 1024 bytes takes two full reads and a
        // third that returns 0.
        if (read < kReadChunk) break;
    }
    free(chunk);
    storage_file_close(file);
    storage_file_free(file);
    return ok;
}

void render_frame(void* context) {
    auto* task = static_cast<LottieServiceTask*>(context);
    const uint32_t now = dexi_get_tick();
    // Advances by elapsed time, not by one frame per call, so a late timer skips frames instead of
    // slowing the animation. At 30 fps, 33 ms add 0.99 frames. The unsigned subtraction stays
    // right when the tick counter wraps.
    task->current_frame += static_cast<float>(now - task->last_frame_time) / 1000.0f * task->fps;
    task->last_frame_time = now;
    // A stalled service may be several loops behind: wrap by the remainder, never past the end.
    if (task->current_frame > task->max_frame) {
        // With a max_frame of 29, a position of 60 becomes 2. A max_frame of 0 is handled apart
        // because fmod by zero gives NaN.
        task->current_frame = task->max_frame > 0 ? std::fmod(task->current_frame, task->max_frame) : 0;
    }
    // After the wrap the position is at most max_frame, a whole number, so rounding cannot go past
    // the last frame.
    const auto frame = static_cast<size_t>(std::lround(task->current_frame));
    // Zero is fully transparent, so nothing of the previous frame shows through.
    std::memset(task->canvas_buf, 0, task->info.canvas_buf_size);
    rlottie::Surface surface(task->canvas_buf, task->info.canvas_width, task->info.canvas_height,
                             static_cast<size_t>(task->info.canvas_width) * 4);
    // The surface has the document's own size, so the aspect ratio need not be kept by the engine.
    task->animation->renderSync(frame, surface, false);
    if (task->callback != nullptr) task->callback(task->canvas_buf, task->callback_context);
}

bool handle_alloc(LottieService* service, LottieServiceMessage* message) {
    // calloc only supplies memory; placement new constructs the unique_ptr and the string in it.
    // handle_free undoes both steps separately.
    auto* task = new (calloc(1, sizeof(LottieServiceTask))) LottieServiceTask{};
    task->owner = service;
    task->timer = dexi_event_loop_timer_alloc(service->event_loop, render_frame, DexiEventLoopTimerTypePeriodic, task);
    task->first_frame = dexi_event_loop_timer_alloc(service->event_loop, render_frame, DexiEventLoopTimerTypeOnce, task);
    task->callback = message->alloc->callback;
    task->callback_context = message->alloc->context;
    *static_cast<LottieServiceTask**>(message->result) = task;
    return true;
}

bool handle_free(LottieService*, LottieServiceMessage* message) {
    LottieServiceTask* task = message->task;
    // Both timers go before the canvas and the task, since render_frame uses them through its
    // context pointer.
    dexi_event_loop_timer_free(task->timer);
    dexi_event_loop_timer_free(task->first_frame);
    free(task->canvas_buf);
    // Releases the animation and the document text, which free() alone would leak.
    task->~LottieServiceTask();
    free(task);
    return true;
}

// Takes a loaded animation: refuses what cannot be timed or would not fit the device's memory.
bool adopt(LottieServiceTask* task, std::unique_ptr<rlottie::Animation> animation) {
    if (animation == nullptr) return false;
    size_t width = 0, height = 0;
    animation->size(width, height);
    const double frames = static_cast<double>(animation->totalFrame());
    // The engine reports the frame rate itself; the duration is frames / rate (a rate of 0 would
    // give a document that can never be timed).
    const double frame_rate = animation->frameRate();
    const double duration = frame_rate > 0 ? frames / frame_rate : 0;
    // The negated comparison also catches NaN, which `duration <= 0` would let through.
    if (frames < 1 || !(duration > 0) || !std::isfinite(duration)) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Animation has no duration");
        return false;
    }
    // A side of 320 passes and 321 is refused, so the largest canvas takes 320 × 320 × 4 = 409600
    // bytes.
    if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Canvas of %ux%u refused", unsigned(width), unsigned(height));
        return false;
    }
    // Nothing in the task changes before this point, so a refused animation leaves the previous
    // one playable.
    task->animation = std::move(animation);
    task->max_frame = static_cast<float>(frames - 1);
    task->fps = static_cast<float>(frames / duration);
    task->info = {static_cast<int32_t>(width), static_cast<int32_t>(height), width * height * 4};
    // A second source replaces the canvas, so a buffer pointer kept from an earlier frame is no
    // longer valid.
    free(task->canvas_buf);
    task->canvas_buf = static_cast<uint32_t*>(malloc(task->info.canvas_buf_size));
    return true;
}

bool handle_set_source(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = message->task;
    std::string text;
    std::string document;
    // Each step runs only if the one before it succeeded, and adopt comes last. A failure anywhere
    // therefore keeps the earlier source, its document and its position.
    if (!read_file(service->storage, message->text, &text) ||
        !lottie_document_prepare(text.data(), text.size(), &document) || !adopt(task, load_animation(document))) {
        dexi_log_print_format(DexiLogLevelError, kTag, "Failed to load %s", message->text);
        return false;
    }
    task->document = std::move(document);
    task->current_frame = 0;
    return true;
}

// The previous override goes first: a refused one leaves the document as loaded, never an older
// override that the caller no longer asks for.
bool handle_override_slot(LottieService*, LottieServiceMessage* message) {
    LottieServiceTask* task = message->task;
    if (task->animation == nullptr) return false;
    std::unique_ptr<rlottie::Animation> plain = load_animation(task->document);
    if (plain == nullptr) return false;
    // Installed before the slot text is tried, so the returns below leave the plain document in
    // place. Canvas, timing and current frame are untouched, and playback goes on from where it
    // was.
    task->animation = std::move(plain);
    std::string rewritten;
    if (!lottie_document_apply_slot(task->document, message->text, &rewritten)) return false;
    std::unique_ptr<rlottie::Animation> animation = load_animation(rewritten);
    if (animation == nullptr) return false;
    task->animation = std::move(animation);
    return true;
}

bool handle_get_info(LottieService*, LottieServiceMessage* message) {
    if (message->task->canvas_buf == nullptr) return false;
    *message->info = message->task->info;
    return true;
}

bool handle_start(LottieService* service, LottieServiceMessage* message) {
    LottieServiceTask* task = message->task;
    if (task->canvas_buf == nullptr) return false;
    // Starts the clock here, so that the time since the source was set does not count as played.
    task->last_frame_time = dexi_get_tick();
    // A one-frame document has a max_frame of 0 and needs no periodic timer; the single first
    // frame is enough.
    if (std::ceil(task->max_frame) > 0) {
        // 30 fps gives 33 ms. Rates above 1000 fps would truncate to 0 and are raised to 1 ms. The
        // lost fraction causes no drift, because render_frame measures the real time.
        const auto period = static_cast<uint32_t>(1000.0f / task->fps);
        dexi_event_loop_timer_start(task->timer, period > 0 ? period : 1);
    }
    // Leaves the drawing to the loop, so the client's callback does not run inside this request.
    dexi_event_loop_timer_start(task->first_frame, 0);
    return true;
}

using Handler = bool (*)(LottieService*, LottieServiceMessage*);
// One entry per request type, in enum order; a type added without a handler would leave a null
// pointer here.
constexpr Handler kHandlers[LottieServiceRequestTypeMax] = {
    handle_alloc, handle_free, handle_set_source, handle_override_slot, handle_get_info, handle_start,
};

void handle_message(DexiMessageQueue* queue, void* context) {
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage message;
    // The loop calls this when the queue has a message, so an empty queue is treated as a broken
    // rule and not waited for.
    dexi_check(dexi_message_queue_get(queue, &message, 0) == DexiStatusOk);
    dexi_check(message.type < LottieServiceRequestTypeMax);
    const bool result = kHandlers[message.type](service, &message);
    // An alloc's result points to a task pointer that handle_alloc has already filled; writing a
    // bool there would overwrite part of it.
    if (message.type != LottieServiceRequestTypeAlloc && message.result != nullptr) {
        *static_cast<bool*>(message.result) = result;
    }
    // Must come last: once released, the caller may return, and the result and arguments on its
    // stack are gone.
    dexi_api_lock_unlock(message.lock);
}

// The lock goes into the message before the put, because the queue takes a copy. Called from the
// service's own thread, as from a frame callback, this would wait forever for itself.
void send(LottieService* service, LottieServiceMessage* message) {
    message->lock = dexi_api_lock_alloc_locked();
    dexi_check(dexi_message_queue_put(service->queue, message, DexiWaitForever) == DexiStatusOk);
    dexi_api_lock_wait_unlock_and_free(message->lock);
}

// Fills in the fields common to the requests on an existing task. The result stays false unless
// the handler reports success.
bool request(LottieServiceTask* task, LottieServiceRequestType type, LottieServiceMessage message) {
    dexi_check(task != nullptr);
    bool result = false;
    message.type = type;
    message.task = task;
    message.result = &result;
    send(task->owner, &message);
    return result;
}

}  // namespace

int32_t lottie_srv(void* p) {
    auto* service = static_cast<LottieService*>(calloc(1, sizeof(LottieService)));
    service->event_loop = dexi_event_loop_alloc();
    service->queue = dexi_message_queue_alloc(1, sizeof(LottieServiceMessage));
    service->storage = static_cast<Storage*>(dexi_record_open(RECORD_STORAGE));
    dexi_event_loop_subscribe_message_queue(service->event_loop, service->queue, DexiEventLoopEventIn, handle_message,
                                            service);
    // Published last, when the queue is already subscribed, so a client that finds the record can
    // post at once.
    dexi_record_create(RECORD_LOTTIE, service);
    dexi_event_loop_run(service->event_loop);
    return 0;
}

// Builds its message by hand because request() needs a task to find the service, and none exists
// yet.
LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback,
                                             void* context) {
    dexi_check(service != nullptr);
    LottieServiceTask* task = nullptr;
    const AllocRequest alloc{callback, context};
    LottieServiceMessage message{};
    message.type = LottieServiceRequestTypeAlloc;
    message.alloc = &alloc;
    message.result = &task;
    send(service, &message);
    return task;
}

// Waits like the other calls, so no frame callback of this task comes after it returns.
void lottie_service_task_free(LottieServiceTask* task) { request(task, LottieServiceRequestTypeFree, {}); }

bool lottie_service_task_set_source(LottieServiceTask* task, const char* file_path) {
    dexi_check(file_path != nullptr);
    LottieServiceMessage message{};
    message.text = file_path;
    return request(task, LottieServiceRequestTypeSetSource, message);
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_str) {
    dexi_check(slot_str != nullptr);
    LottieServiceMessage message{};
    message.text = slot_str;
    return request(task, LottieServiceRequestTypeOverrideSlot, message);
}

// The cast only fits the message's field; handle_get_info does not change the task. `info` is left
// as it was when no source is set.
bool lottie_service_task_get_info(const LottieServiceTask* task, LottieServiceTaskInfo* info) {
    dexi_check(info != nullptr);
    LottieServiceMessage message{};
    message.info = info;
    return request(const_cast<LottieServiceTask*>(task), LottieServiceRequestTypeGetInfo, message);
}

bool lottie_service_task_start(LottieServiceTask* task) {
    return request(task, LottieServiceRequestTypeStart, {});
}
