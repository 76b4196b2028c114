// Counts the frames a program presents, at SDL_GL_SwapWindow, and times them: loaded with
// LD_PRELOAD by the frame-cost scripts, never linked into the game.
//
// The first counted frame is the first one whose main thread did not sleep for 1 ms or more
// since the previous swap: while a page is still loading the engine waits for it in sleeps of
// 1 ms (up to 0.1 s a frame) and presents a cleared frame, and a program that draws at once
// never sleeps.
//
// Environment:
//   MF_SHIM_OUT     file the figures are appended to (key=value lines); required
//   MF_EXEC_NS      CLOCK_REALTIME nanoseconds taken just before the program was executed
//   MF_SHIM_WARMUP  frames after the first counted frame before the timing starts (default 60)
//   MF_SHIM_FRAMES  frames timed (default 300); 0 ends the program at the first counted frame
//   MF_SHIM_LINGER_MS  milliseconds the main thread sleeps before the program ends (default 0):
//                   the program's other threads (a driver's cache writer of the lowest
//                   priority, on a core the main thread kept busy) get to finish their work
// The program ends (_exit) once its figures are written.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Window SDL_Window;

static pid_t mainThread;
static int sleptSinceSwap;
static long counted = -1;  // frames since the first counted one; -1 before it
static long warmup = 60, timed = 300, lingerMs = 0;
static double cpuStart, wallStart;

static double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void Emit(const char* key, double value) {
    const char* path = getenv("MF_SHIM_OUT");
    FILE* f = path ? fopen(path, "a") : NULL;
    if (!f) return;
    fprintf(f, "%s=%.4f\n", key, value);
    fclose(f);
}

__attribute__((constructor)) static void Start(void) {
    mainThread = (pid_t)syscall(SYS_gettid);
    const char* w = getenv("MF_SHIM_WARMUP");
    const char* n = getenv("MF_SHIM_FRAMES");
    if (w) warmup = atol(w);
    if (n) timed = atol(n);
    const char* l = getenv("MF_SHIM_LINGER_MS");
    if (l) lingerMs = atol(l);
}

static void End(void) {
    if (lingerMs > 0) {
        struct timespec t = {lingerMs / 1000, (lingerMs % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0) {
        }
    }
    _exit(0);
}

static void NoteSleep(const struct timespec* t) {
    if (t && (pid_t)syscall(SYS_gettid) == mainThread && (t->tv_sec > 0 || t->tv_nsec >= 1000000L))
        sleptSinceSwap = 1;
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    static int (*real)(const struct timespec*, struct timespec*);
    if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    NoteSleep(req);
    return real(req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    static int (*real)(clockid_t, int, const struct timespec*, struct timespec*);
    if (!real) real = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "clock_nanosleep");
    if (!(flags & TIMER_ABSTIME)) NoteSleep(req);
    return real(clock, flags, req, rem);
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    static void (*real)(SDL_Window*);
    if (!real) real = (void (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    real(window);
    const int loading = sleptSinceSwap;
    sleptSinceSwap = 0;
    if (counted < 0) {
        if (loading) return;
        counted = 0;
        const char* exec = getenv("MF_EXEC_NS");
        if (exec) {
            struct timespec t;
            clock_gettime(CLOCK_REALTIME, &t);
            const double now = (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
            Emit("first_frame_wall_ms", now - (double)atoll(exec) / 1e6);
        }
        Emit("first_frame_cpu_ms", Now(CLOCK_PROCESS_CPUTIME_ID));
        if (timed <= 0) End();
    }
    if (counted == warmup) {
        cpuStart = Now(CLOCK_PROCESS_CPUTIME_ID);
        wallStart = Now(CLOCK_MONOTONIC);
    }
    if (counted == warmup + timed) {
        Emit("frame_cpu_ms", (Now(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / (double)timed);
        Emit("frame_wall_ms", (Now(CLOCK_MONOTONIC) - wallStart) / (double)timed);
        End();
    }
    ++counted;
}
