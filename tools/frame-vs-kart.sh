#!/bin/sh
# The free drive's CPU per presented frame against an unrelated open-source game doing similar
# work: the kart racer SuperTuxKart (Debian package supertuxkart) racing 8 karts on its
# "lighthouse" track at its lowest settings. Both run at 800 x 600 on a virtual display, on the
# same core with LP_NUM_THREADS=0 (Mesa's llvmpipe rasterises in the program's own thread),
# one after the other in each of three rounds:
#
#   tools/frame-vs-kart.sh
#
# Ours: the demo city by day, the offered taxi taken (Pause on the menu, Return), Up held to
# drive in the chase view. The racer: started straight into the race (-R) with every kart
# driven by the computer. Frames are counted at the swap for both by a small library preloaded
# into each (built here), CPU time is the process's own (/proc/PID/stat, all its threads), over
# a window of WINDOW seconds (15 unless set) once each is under way. Prints each round, then the
# medians and their ratio with the machine's load.
#
# Installs the racer when it is missing (it is in neither tools/install-deps.sh nor CI); keeps
# its settings and texture cache in ~/.cache/metrofare-frame-vs-kart. The build is
# build-release (Release) unless BUILD names another.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build-release}

if [ "${1:-}" != "--on-display" ]; then
  racer=$(command -v supertuxkart || true)
  [ -n "$racer" ] || [ ! -x /usr/games/supertuxkart ] || racer=/usr/games/supertuxkart
  if [ -z "$racer" ]; then
    if [ "$(id -u)" = 0 ]; then apt-get install -y supertuxkart >/dev/null
    else sudo apt-get install -y supertuxkart >/dev/null; fi
  fi
  tools/install-deps.sh
  if [ -z "${BUILD:-}" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j "$(nproc)" --target metrofare metrofare-demo
  fi
  exec tools/virtual-display.sh "$0" --on-display
fi

racer=$(command -v supertuxkart || echo /usr/games/supertuxkart)
game="$root/$build/app/metrofare"
demo="$root/$build/tools/metrofare-demo"
window=${WINDOW:-15}
work=$(mktemp -d)
pid=""
finish() {
  if [ -n "$pid" ]; then kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
export SDL_AUDIODRIVER=dummy

# The swap counter: each program's presented frames, readable while it runs.
cat >"$work/swapcount.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

/* The count is twenty decimal digits at the start of the file SWAP_COUNT_FILE names. A swap
 * made inside another (SDL swapping through GLX or EGL) counts once. */
static char* counter;
static unsigned long long frames;
static __thread int depth;

static void count_frame(void) {
    if (depth != 1) return;
    if (!counter) {
        const char* path = getenv("SWAP_COUNT_FILE");
        int fd = path ? open(path, O_RDWR | O_CREAT, 0644) : -1;
        if (fd < 0) return;
        if (ftruncate(fd, 21) == 0) {
            void* p = mmap(NULL, 21, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) counter = p;
        }
        close(fd);
        if (!counter) return;
    }
    char text[22];
    snprintf(text, sizeof text, "%020llu\n", ++frames);
    for (int i = 0; i < 21; ++i) counter[i] = text[i];
}

int SDL_GL_SwapWindow(void* window) {
    static int (*real)(void*);
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    ++depth;
    count_frame();
    int r = real ? real(window) : -1;
    --depth;
    return r;
}
unsigned int eglSwapBuffers(void* display, void* surface) {
    static unsigned int (*real)(void*, void*);
    if (!real) real = (unsigned int (*)(void*, void*))dlsym(RTLD_NEXT, "eglSwapBuffers");
    ++depth;
    count_frame();
    unsigned int r = real ? real(display, surface) : 0;
    --depth;
    return r;
}
void glXSwapBuffers(void* display, unsigned long drawable) {
    static void (*real)(void*, unsigned long);
    if (!real) real = (void (*)(void*, unsigned long))dlsym(RTLD_NEXT, "glXSwapBuffers");
    ++depth;
    count_frame();
    if (real) real(display, drawable);
    --depth;
}
EOF
cc -O2 -shared -fPIC -o "$work/swapcount.so" "$work/swapcount.c" -ldl

core=$(($(nproc) - 1))
ticks=$(getconf CLK_TCK)
on_core="taskset -c $core env LP_NUM_THREADS=0"

cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The count in file $1; 0 before the program's first swap has made the file.
frames() {
  count=$(tr -d '\n' 2>/dev/null <"$1" | sed 's/^0*//') || count=""
  echo "${count:-0}"
}
# Waits up to $3 seconds for the text $1 in the file $2.
wait_for() {
  n=0
  while ! grep -q "$1" "$2" 2>/dev/null; do
    n=$((n + 1))
    if [ "$n" -gt $(($3 * 10)) ]; then echo "frame-vs-kart: no \"$1\" in $2" >&2; tail -n 5 "$2" >&2 || true; exit 1; fi
    sleep 0.1
  done
}
# Waits up to $3 seconds for the count in file $1 to reach $2.
wait_frames() {
  n=0
  while [ "$(frames "$1")" -lt "$2" ]; do
    n=$((n + 1))
    if [ "$n" -gt $(($3 * 10)) ]; then echo "frame-vs-kart: fewer than $2 frames in $3 s" >&2; exit 1; fi
    sleep 0.1
  done
}
# CPU ms per presented frame of process $1 (its count in file $2) over the window.
measure() {
  c0=$(cpu "$1"); f0=$(frames "$2")
  sleep "$window"
  c1=$(cpu "$1"); f1=$(frames "$2")
  awk -v c=$((c1 - c0)) -v f=$((f1 - f0)) -v t="$ticks" 'BEGIN { if (f > 0) printf "%.1f %d", c * 1000 / t / f, f; else print "0 0" }'
}
stop() {
  kill -INT "$pid" 2>/dev/null || true
  n=0
  while kill -0 "$pid" 2>/dev/null && [ "$n" -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

tree="$work/day"
"$demo" "$tree" >/dev/null
# The racer's settings and its cache of resized textures (its first start builds it, for minutes)
# are kept between runs.
stk="${XDG_CACHE_HOME:-$HOME/.cache}/metrofare-frame-vs-kart"
mkdir -p "$stk"
ours="" theirs="" ratios=""
for round in 1 2 3; do
  # The free drive.
  rm -f "$tree/zkConsole.log" "$work/ours.count"
  (cd "$tree" && exec env SWAP_COUNT_FILE="$work/ours.count" LD_PRELOAD="$work/swapcount.so" \
     $on_core LIBGL_ALWAYS_SOFTWARE=1 "$game" -M -W3 >game.out 2>&1) &
  pid=$!
  wait_for "Using Main" "$tree/zkConsole.log" 120
  sleep 1
  xdotool key Pause
  wait_for "Using Game" "$tree/zkConsole.log" 180
  sleep 2
  xdotool key Return
  sleep 2
  xdotool keydown Up
  sleep 2
  set -- $(measure "$pid" "$work/ours.count")
  ours_ms=$1 ours_frames=$2
  xdotool keyup Up
  stop

  # The racer (its log line by line, to see when the track is loaded).
  rm -f "$work/racer.count"
  (cd "$stk" && exec env HOME="$stk" XDG_CONFIG_HOME="$stk/config" XDG_DATA_HOME="$stk/data" XDG_CACHE_HOME="$stk/cache" \
     SWAP_COUNT_FILE="$work/racer.count" LD_PRELOAD="$work/swapcount.so" $on_core \
     stdbuf -oL -eL "$racer" -R --track=lighthouse --numkarts=8 --laps=99 --profile-time=3600 -w --screensize=800x600 \
     --disable-dynamic-lights --shadows=0 --anisotropic=0 --disable-particles --disable-animated-characters \
     --disable-glow --disable-bloom --disable-light-shaft --disable-dof --disable-motion-blur --disable-mlaa \
     --disable-ssao --disable-ibl --disable-hd-textures >"$stk/out.txt" 2>&1) &
  pid=$!
  # Under way once the track is loaded and the race has drawn its first frames.
  wait_for "scene complexity" "$stk/out.txt" 600
  loaded=$(frames "$work/racer.count")
  wait_frames "$work/racer.count" $((loaded + 20)) 600
  set -- $(measure "$pid" "$work/racer.count")
  racer_ms=$1 racer_frames=$2
  stop

  ratio=$(awk -v a="$ours_ms" -v b="$racer_ms" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }')
  echo "round $round: free drive $ours_ms ms ($ours_frames frames), racer $racer_ms ms ($racer_frames frames): ${ratio}x"
  ours="$ours $ours_ms" theirs="$theirs $racer_ms" ratios="$ratios $ratio"
done
median() { echo "$1" | tr ' ' '\n' | grep . | sort -n | sed -n 2p; }
echo "median: free drive $(median "$ours") ms, racer $(median "$theirs") ms CPU per presented frame; ratio $(median "$ratios")x" \
  "(core $core, LP_NUM_THREADS=0, ${window} s windows); load:$(uptime | sed 's/.*load average://')"
