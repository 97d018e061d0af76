// The log. The recursive log mutex serialises whole lines and the list of outputs; outputs are
// plain calls made in the logging thread (or interrupt), so a handler that logs re-enters the
// mutex it already holds.
#include "dexi/core/log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/kernel.h"
#include "dexi/core/log_i.h"
#include "dexi/core/mutex.h"
#include "dexi/core/string.h"

namespace {

struct LogLevelInfo {
    const char* text;
    const char* letter;
    const char* colour;
};

// Indexed directly by DexiLogLevel, and dexi_log_level_from_string casts an index back to a level,
// so the rows must stay in the order of the enum values.
constexpr LogLevelInfo kLevels[] = {
    {"default", " ", "\033[0m"},
    {"none", " ", "\033[0m"},
    {"error", "E", "\033[0;31m"},
    {"warn", "W", "\033[0;33m"},
    {"info", "I", "\033[0;32m"},
    {"debug", "D", "\033[0;34m"},
    {"trace", "T", "\033[0;35m"},
};
constexpr size_t kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);

struct LogHandlerItem {
    DexiLogHandler handler;
    LogHandlerItem* next;
};

// A null mutex marks the log as not initialised: until dexi_log_init runs, printed lines and raw
// output are dropped, while adding or removing a handler fails its check.
struct Log {
    DexiLogLevel level;
    DexiMutex* mutex;
    LogHandlerItem* handlers;  // in registration order
};

Log dexi_log = {DexiLogLevelInfo, nullptr, nullptr};

// Threads wait for the line in progress; before the scheduler there is no one to wait for.
bool log_lock() {
    if(dexi_log.mutex == nullptr) return false;
    uint32_t timeout = dexi_kernel_is_running() ? DexiWaitForever : 0;
    return dexi_mutex_acquire(dexi_log.mutex, timeout) == DexiStatusOk;
}

void log_unlock() {
    dexi_check(dexi_mutex_release(dexi_log.mutex) == DexiStatusOk);
}

// A handler is identified by callback and context together, so one callback may be registered
// several times with different contexts.
bool handler_equal(const DexiLogHandler& a, const DexiLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

}  // namespace

// Walks the handler list without taking the mutex, so the caller must either hold it or have seen
// that it has no owner.
void dexi_log_tx_unguarded(const uint8_t* data, size_t size) {
    for(LogHandlerItem* item = dexi_log.handlers; item != nullptr; item = item->next) {
        item->handler.callback(data, size, item->handler.context);
    }
}

void dexi_log_init(void) {
    // The previous machine's mutex and handler list went with its heap.
    dexi_log.level = DexiLogLevelInfo;
    dexi_log.handlers = nullptr;
    dexi_log.mutex = dexi_mutex_alloc(DexiMutexTypeRecursive);
}

void dexi_log_print_format(DexiLogLevel level, const char* tag, const char* format, ...) {
    // Higher levels are more verbose: at info (row 4 of the table), debug (row 5) is dropped
    // before any locking or formatting.
    if(level > dexi_log.level) return;
    if(!log_lock()) return;

    // The colour covers only the prefix, since the reset comes before the message. Prefix, message
    // and line ending are gathered in one string so that each handler gets the whole line in a
    // single call.
    DexiString* line = dexi_string_alloc_printf("%lu %s[%s][%s] \033[0m",
                                                static_cast<unsigned long>(dexi_get_tick()),
                                                kLevels[level].colour, kLevels[level].letter, tag);
    va_list args;
    va_start(args, format);
    dexi_string_cat_vprintf(line, format, args);
    va_end(args);
    dexi_string_cat_str(line, "\r\n");
    // Takes the mutex a second time while this function still holds it, which works only because
    // the mutex is recursive.
    dexi_log_tx(reinterpret_cast<const uint8_t*>(dexi_string_get_cstr(line)),
                dexi_string_size(line));
    dexi_string_free(line);

    log_unlock();
}

void dexi_log_puts(const char* text) {
    dexi_check(text);
    dexi_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void dexi_log_putu32(uint32_t value) {
    // Filled from the end, since the lowest digit comes first: 507 writes 7, 0, 5 into slots 10,
    // 9, 8, and the three bytes from slot 8 are sent. The largest value needs ten digits; no
    // terminator is stored because the length is passed along.
    char digits[11];
    size_t position = sizeof(digits);
    do {
        digits[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while(value != 0);
    dexi_log_tx(reinterpret_cast<const uint8_t*>(digits + position), sizeof(digits) - position);
}

void dexi_log_puthex32(uint32_t value) {
    char digits[8];
    size_t position = sizeof(digits);
    // The body runs at least once, so zero prints as "0". Leading zeros are left out: 0x1F gives
    // "1f".
    do {
        digits[--position] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while(value != 0);
    dexi_log_tx(reinterpret_cast<const uint8_t*>(digits + position), sizeof(digits) - position);
}

void dexi_log_tx(const uint8_t* data, size_t size) {
    if(dexi_log.mutex == nullptr) return;
    if(dexi_kernel_is_irq_or_masked()) {
        // No waiting here: a thread in the middle of a line keeps the outputs.
        if(dexi_mutex_get_owner(dexi_log.mutex) == nullptr) dexi_log_tx_unguarded(data, size);
        // Output is dropped, not deferred, when the mutex has an owner.
        return;
    }
    dexi_check(log_lock());
    dexi_log_tx_unguarded(data, size);
    log_unlock();
}

void dexi_log_set_level(DexiLogLevel level) {
    dexi_check(level <= DexiLogLevelTrace);
    // Default is stored as info, so dexi_log_get_level never returns it.
    dexi_log.level = level == DexiLogLevelDefault ? DexiLogLevelInfo : level;
}

DexiLogLevel dexi_log_get_level(void) {
    return dexi_log.level;
}

bool dexi_log_add_handler(DexiLogHandler handler) {
    dexi_check(handler.callback);
    dexi_check(log_lock());
    // Follows the links rather than the items, so the loop ends on the null link to fill, be it
    // the list head or the last item's next. An equal handler found on the way makes the call
    // return false.
    LogHandlerItem** tail = &dexi_log.handlers;
    bool added = true;
    for(; *tail != nullptr; tail = &(*tail)->next) {
        if(handler_equal((*tail)->handler, handler)) {
            added = false;
            break;
        }
    }
    if(added) {
        auto* item = static_cast<LogHandlerItem*>(malloc(sizeof(LogHandlerItem)));
        item->handler = handler;
        item->next = nullptr;
        *tail = item;
    }
    log_unlock();
    return added;
}

bool dexi_log_remove_handler(DexiLogHandler handler) {
    dexi_check(log_lock());
    bool removed = false;
    for(LogHandlerItem** link = &dexi_log.handlers; *link != nullptr; link = &(*link)->next) {
        if(handler_equal((*link)->handler, handler)) {
            LogHandlerItem* item = *link;
            *link = item->next;
            free(item);
            removed = true;
            // One match is enough, because dexi_log_add_handler refuses duplicates.
            break;
        }
    }
    log_unlock();
    return removed;
}

bool dexi_log_level_to_string(DexiLogLevel level, const char** text) {
    dexi_check(text);
    // An out-of-range level is reported by false, leaving the output untouched.
    if(level >= kLevelCount) return false;
    *text = kLevels[level].text;
    return true;
}

bool dexi_log_level_from_string(const char* text, DexiLogLevel* level) {
    dexi_check(text);
    dexi_check(level);
    for(size_t index = 0; index < kLevelCount; index++) {
        if(strcmp(text, kLevels[index].text) == 0) {
            *level = static_cast<DexiLogLevel>(index);
            return true;
        }
    }
    return false;
}
