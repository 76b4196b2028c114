/*
 * Wraps a recursive, robust pthread mutex built in place in the object's own storage, and sets
 * thread and process niceness. Each NativeMutex takes a distinct id from a process-wide counter
 * when it is constructed. When an owner died holding the mutex, Lock and TryLock mark it
 * consistent and still take it; Lock reports this as Abandoned.
 */
#include "platform/sys/Threading.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {
namespace {
std::atomic<int> g_nextMutexId{1};
pthread_mutex_t* AsMutex(unsigned char* s) { return reinterpret_cast<pthread_mutex_t*>(s); }
static_assert(sizeof(pthread_mutex_t) <= 64, "mutex storage too small");
} // namespace

NativeMutex::NativeMutex() : id_(g_nextMutexId.fetch_add(1)) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive: the owning thread may lock again, and each Lock needs its own Unlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

NativeMutex::~NativeMutex() { pthread_mutex_destroy(AsMutex(storage_)); }

[[gnu::hot]] NativeMutex::LockResult NativeMutex::Lock(int& errorCode) {
    int r = pthread_mutex_lock(AsMutex(storage_));
    if (r == 0) return LockResult::Ok;
    errorCode = r;
    // With EOWNERDEAD the caller already owns the mutex. Marking it consistent keeps it usable
    // after this unlock instead of leaving it unrecoverable.
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(AsMutex(storage_));
        return LockResult::Abandoned;
    }
    return LockResult::Failed;
}

[[gnu::hot]] bool NativeMutex::TryLock() {
    int r = pthread_mutex_trylock(AsMutex(storage_));
    if (r == EOWNERDEAD) {
        pthread_mutex_consistent(AsMutex(storage_));
        return true;
    }
    return r == 0;
}

[[gnu::hot]] void NativeMutex::Unlock() { pthread_mutex_unlock(AsMutex(storage_)); }

void SetCurrentThreadPriority(Priority p) {
    int nice = 0;
    if (p == Priority::Idle) nice = 19;
    else if (p == Priority::BelowNormal) nice = 5;
    // The kernel thread id is passed, so on Linux only the calling thread's niceness changes.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // Example: a thread at niceness 5 asked for Normal (0) stays at 5; a request for Idle (19) is
    // applied.
    if (nice < current) return; // lowering the niceness needs privilege; not attempted
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// A who of 0 means the calling process. Level 0 sets niceness 19 and every other level asks for 0;
// the result is ignored.
void SetProcessPriorityLevel(int level) {
    (void)setpriority(PRIO_PROCESS, 0, level == 0 ? 19 : 0);
}

} // namespace plat
