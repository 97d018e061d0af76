/* Operating-system objects of lwIP on the core runtime: each is a pointer to the runtime's object,
 * null while not created. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DexiSemaphore;
struct DexiMutex;
struct DexiMessageQueue;
struct DexiThread;

typedef struct DexiSemaphore* sys_sem_t;
typedef struct DexiMutex* sys_mutex_t;
typedef struct DexiMessageQueue* sys_mbox_t;
typedef struct DexiThread* sys_thread_t;
typedef int sys_prot_t;

#define sys_sem_valid(sem) (*(sem) != NULL)
#define sys_sem_set_invalid(sem) (*(sem) = NULL)
#define sys_mutex_valid(mutex) (*(mutex) != NULL)
#define sys_mutex_set_invalid(mutex) (*(mutex) = NULL)
#define sys_mbox_valid(mbox) (*(mbox) != NULL)
#define sys_mbox_set_invalid(mbox) (*(mbox) = NULL)

/* The semaphore of the sequential interface lives in the calling thread's local storage. */
sys_sem_t* sys_arch_netconn_sem_get(void);
void sys_arch_netconn_sem_alloc(void);
void sys_arch_netconn_sem_free(void);
#define LWIP_NETCONN_THREAD_SEM_GET() sys_arch_netconn_sem_get()
#define LWIP_NETCONN_THREAD_SEM_ALLOC() sys_arch_netconn_sem_alloc()
#define LWIP_NETCONN_THREAD_SEM_FREE() sys_arch_netconn_sem_free()

/* Core-lock check: every call into the stack's core from outside the TCP/IP thread must hold the
 * core lock. */
void sys_arch_mark_tcpip_thread(void);
void sys_arch_check_core_locking(void);

#ifdef __cplusplus
}
#endif
