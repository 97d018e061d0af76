// Standard input and output of threads, and the link-time wrappers that route the standard
// library's console functions of firmware code to them. Output is line-buffered per thread so
// that a line reaches its transport in one call. Host threads of the simulator keep the host's
// console.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dexi/core/check.h"
#include "dexi/core/log.h"
#include "dexi/core/string.h"
#include "dexi/core/thread.h"
#include "dexi/core/thread_i.h"
#include "kernel/machine.h"

extern "C" {
int __real_vprintf(const char* format, va_list args);
int __real_puts(const char* text);
int __real_putchar(int c);
int __real_getchar(void);
int __real_fflush(FILE* stream);
}

namespace {

void stdout_deliver(DexiThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback != nullptr) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        dexi_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void stdout_flush(DexiThread* thread) {
    DexiString* buffer = thread->output.buffer;
    if(dexi_string_empty(buffer)) return;
    stdout_deliver(thread, dexi_string_get_cstr(buffer), dexi_string_size(buffer));
    dexi_string_reset(buffer);
}

DexiThread* stdio_current_thread() {
    DexiThread* thread = dexi_thread_get_current();
    dexi_check(thread);
    return thread;
}

}  // namespace

void dexi_thread_set_stdout_callback(DexiThreadStdoutWriteCallback callback, void* context) {
    DexiThread* thread = stdio_current_thread();
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void dexi_thread_set_stdin_callback(DexiThreadStdinReadCallback callback, void* context) {
    DexiThread* thread = stdio_current_thread();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

DexiThreadStdoutWriteCallback dexi_thread_get_stdout_callback(void) {
    return stdio_current_thread()->output.write_callback;
}

DexiThreadStdinReadCallback dexi_thread_get_stdin_callback(void) {
    return stdio_current_thread()->input.read_callback;
}

size_t dexi_thread_stdout_write(const char* data, size_t size) {
    DexiThread* thread = dexi_thread_get_current();
    if(thread == nullptr) {
        // Kernel tasks and the boot context have no line buffer of their own.
        if(data != nullptr && size != 0) dexi_log_tx(reinterpret_cast<const uint8_t*>(data), size);
        return size;
    }
    if(data == nullptr || size == 0) {
        stdout_flush(thread);
        return 0;
    }
    if(data[size - 1] == '\n') {
        stdout_flush(thread);
        stdout_deliver(thread, data, size);
        return size;
    }
    for(size_t index = 0; index < size; index++) {
        dexi_string_push_back(thread->output.buffer, data[index]);
        if(data[index] == '\n') stdout_flush(thread);
    }
    return size;
}

void dexi_thread_stdout_flush(void) {
    DexiThread* thread = dexi_thread_get_current();
    if(thread != nullptr) stdout_flush(thread);
}

size_t dexi_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    DexiThread* thread = stdio_current_thread();
    DexiString* unread = thread->input.unread_buffer;
    size_t count = dexi_string_size(unread);
    if(count > size) count = size;
    if(count > 0) {
        memcpy(buffer, dexi_string_get_cstr(unread), count);
        dexi_string_right(unread, count);
    }
    if(count < size && thread->input.read_callback != nullptr) {
        count += thread->input.read_callback(buffer + count, size - count, timeout,
                                             thread->input.context);
    }
    return count;
}

void dexi_thread_stdin_unread(const char* buffer, size_t size) {
    DexiThread* thread = stdio_current_thread();
    DexiString* input = dexi_string_alloc();
    for(size_t index = 0; index < size; index++) dexi_string_push_back(input, buffer[index]);
    dexi_string_cat(input, thread->input.unread_buffer);
    dexi_string_move(thread->input.unread_buffer, input);
}

// ---- The standard library's console of firmware code -------------------------------------------
// The compiler turns printf("text\n") into puts and printf("c") into putchar, so all of them are
// routed, together with putc and getc on the standard streams.

extern "C" {

int __wrap_vprintf(const char* format, va_list args) {
    if(!machine_thread_uses_device_heap()) return __real_vprintf(format, args);
    DexiString* text = dexi_string_alloc_vprintf(format, args);
    size_t size = dexi_string_size(text);
    dexi_thread_stdout_write(dexi_string_get_cstr(text), size);
    dexi_string_free(text);
    return static_cast<int>(size);
}

int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int size = __wrap_vprintf(format, args);
    va_end(args);
    return size;
}

int __wrap_puts(const char* text) {
    if(!machine_thread_uses_device_heap()) return __real_puts(text);
    DexiString* line = dexi_string_alloc_set_str(text);
    dexi_string_push_back(line, '\n');
    size_t size = dexi_string_size(line);
    dexi_thread_stdout_write(dexi_string_get_cstr(line), size);
    dexi_string_free(line);
    return static_cast<int>(size);
}

int __wrap_putchar(int c) {
    if(!machine_thread_uses_device_heap()) return __real_putchar(c);
    char byte = static_cast<char>(c);
    dexi_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

int __wrap_getchar(void) {
    if(!machine_thread_uses_device_heap()) return __real_getchar();
    char byte;
    if(dexi_thread_stdin_read(&byte, 1, DexiWaitForever) != 1) return EOF;
    return static_cast<unsigned char>(byte);
}

// What putchar and getchar become when the headers inline them. fputc and fgetc are the same
// operations under names the link leaves alone.
int __wrap_putc(int c, FILE* stream) {
    if(stream != stdout || !machine_thread_uses_device_heap()) return fputc(c, stream);
    return __wrap_putchar(c);
}

int __wrap_getc(FILE* stream) {
    if(stream != stdin || !machine_thread_uses_device_heap()) return fgetc(stream);
    return __wrap_getchar();
}

int __wrap_fflush(FILE* stream) {
    if(stream != stdout || !machine_thread_uses_device_heap()) return __real_fflush(stream);
    dexi_thread_stdout_flush();
    return 0;
}

}  // extern "C"
