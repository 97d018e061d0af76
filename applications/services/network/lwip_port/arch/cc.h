/* Compiler and platform definitions of the device's lwIP port (shared by C and C++ code). */
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/time.h>

/* The system's errno, timeval and fcntl values: lwIP's sockets and every caller then agree on
 * them, whichever headers a caller includes first. (<fcntl.h> itself stays out: it brings the
 * host's struct iovec, which lwIP's socket header declares again.) */
#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_TIMEVAL_PRIVATE 0
#define F_GETFL 3
#define F_SETFL 4
#define O_NONBLOCK 04000

#ifdef __cplusplus
extern "C" {
#endif
void sys_arch_diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
__attribute__((noreturn)) void sys_arch_assert(const char* message, const char* file, int line);
uint32_t sys_arch_random(void);
#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        sys_arch_diag x;      \
    } while(0)
#define LWIP_PLATFORM_ASSERT(x) sys_arch_assert(x, __FILE__, __LINE__)
#define LWIP_RAND() (sys_arch_random())
