# Shared by the frame-cost scripts (menu-frame.sh, present-cost.sh, startup-time.sh); sourced,
# not run. Builds the Release game and the measuring helpers, writes the demo tree, runs
# programs on a virtual display pinned to one core with a single-threaded rasteriser.
#   MF_BUILD  build folder (default build-release)     MF_CORE  the core to pin to (default: the last)
#   MF_ROUNDS rounds (default 3)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${MF_BUILD:-$ROOT/build-release}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
CORE=${MF_CORE:-$(($(nproc) - 1))}
ROUNDS=${MF_ROUNDS:-3}
HELPERS=$BUILD/framecost
export LP_NUM_THREADS=0 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1

mf_build() {  # targets...
    mkdir -p "$HELPERS"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >"$HELPERS/configure.log" 2>&1 ||
        { echo "configure failed: $HELPERS/configure.log" >&2; exit 1; }
    cmake --build "$BUILD" -j "${MF_JOBS:-3}" --target "$@" >"$HELPERS/build.log" 2>&1 ||
        { echo "build failed: $HELPERS/build.log" >&2; exit 1; }
    cc -O2 -shared -fPIC -o "$HELPERS/swapshim.so" "$ROOT/tools/framecost/swapshim.c" -ldl
    # shellcheck disable=SC2046
    cc -O2 -o "$HELPERS/barewindow" "$ROOT/tools/framecost/barewindow.c" $(pkg-config --cflags --libs sdl2)
    # shellcheck disable=SC2046
    cc -O2 -o "$HELPERS/drawnwindow" "$ROOT/tools/framecost/drawnwindow.c" $(pkg-config --cflags --libs sdl2)
}

mf_demo() {
    if [ ! -d "$HELPERS/demo/Menu" ]; then
        rm -rf "$HELPERS/demo"
        "$BUILD/tools/metrofare-demo" "$HELPERS/demo" >/dev/null
    fi
}

XVFB_PID=""
mf_display() {
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local number=""
    read -r number <"$fifo" || true
    rm -f "$fifo"
    [ -n "$number" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$number"
    trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
}

# mf_swap_run OUT FRAMES WARMUP PROGRAM [ARGS...]: runs the program pinned, with the swap shim,
# and prints the shim's figures (key=value lines). The exec time is taken just before the
# program's exec, so both the game and the bare window pay the same launcher.
mf_swap_run() {
    local out=$1 frames=$2 warmup=$3
    shift 3
    rm -f "$out"
    MF_SHIM_OUT=$out MF_SHIM_FRAMES=$frames MF_SHIM_WARMUP=$warmup LD_PRELOAD=$HELPERS/swapshim.so \
        sh -c 'MF_EXEC_NS=$(date +%s%N) exec taskset -c "$0" "$@"' "$CORE" "$@" >/dev/null 2>&1 || true
    cat "$out" 2>/dev/null || true
}

mf_value() { sed -n "s/^$1=//p" | tail -1; }  # key < figures

mf_median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

mf_load() { echo "load: $(uptime | sed 's/.*load average/load average/')"; }
