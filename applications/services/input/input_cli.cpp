// The "input" command: follow the key events, or publish one by name.
//
// "dump" hears events in the input service's thread (publish-subscribe delivers there) and hands
// them over through a queue, so a slow session never holds up the service.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "dexi/core/message_queue.h"
#include "dexi/core/pubsub.h"
#include "dexi/core/record.h"
#include "input/input.h"

namespace {

constexpr uint32_t kDumpQueueLength = 16;
constexpr uint32_t kDumpPollMs = 100;

void input_cli_usage() {
    puts("Usage: input <command>\r");
    puts("Commands:\r");
    puts("\tdump - Dumps incoming input events\r");
    puts("\tsend <key> <type> - Inject input\r");
}

void input_cli_dump_event(const void* message, void* context) {
    // A full queue drops the event rather than blocking the service.
    dexi_message_queue_put(static_cast<DexiMessageQueue*>(context), message, 0);
}

void input_cli_dump(PipeSide* pipe, DexiPubSub* events) {
    DexiMessageQueue* queue = dexi_message_queue_alloc(kDumpQueueLength, sizeof(InputEvent));
    DexiPubSubSubscription* subscription = dexi_pubsub_subscribe(events, input_cli_dump_event, queue);
    puts("Press CTRL+C to stop\r");
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        if (dexi_message_queue_get(queue, &event, kDumpPollMs) != DexiStatusOk) continue;
        printf("key: %s type: %s\r\n", input_get_key_name(event.key), input_get_type_name(event.type));
    }
    dexi_pubsub_unsubscribe(events, subscription);
    dexi_message_queue_free(queue);
}

template <typename Enum>
bool find_name(const DexiString* name, Enum count, const char* (*name_of)(Enum), Enum* found) {
    for (uint8_t value = 0; value < count; ++value) {
        if (dexi_string_equal_str(name, name_of(static_cast<Enum>(value)))) {
            *found = static_cast<Enum>(value);
            return true;
        }
    }
    return false;
}

// "send <key> <type>"; false when the names are not those of a key and a type.
bool input_cli_send(DexiString* args, DexiPubSub* events) {
    DexiString* key_name = dexi_string_alloc();
    DexiString* type_name = dexi_string_alloc();
    InputEvent event{};
    const bool named = args_read_string_and_trim(args, key_name) && args_read_string_and_trim(args, type_name) &&
                       find_name(key_name, InputKeyMAX, input_get_key_name, &event.key) &&
                       find_name(type_name, InputTypeMAX, input_get_type_name, &event.type);
    dexi_string_free(key_name);
    dexi_string_free(type_name);
    if (named) dexi_pubsub_publish(events, &event);
    return named;
}

}  // namespace

void input_cli(PipeSide* pipe, DexiString* args, void*) {
    DexiString* command = dexi_string_alloc();
    auto* events = static_cast<DexiPubSub*>(dexi_record_open(RECORD_INPUT_EVENTS));
    bool done = false;
    if (args_read_string_and_trim(args, command)) {
        if (dexi_string_equal_str(command, "dump")) {
            input_cli_dump(pipe, events);
            done = true;
        } else if (dexi_string_equal_str(command, "send")) {
            done = input_cli_send(args, events);
        }
    }
    if (!done) input_cli_usage();
    dexi_record_close(RECORD_INPUT_EVENTS);
    dexi_string_free(command);
}
