#!/bin/bash
# Exec to the first main-menu frame of the Release game started with -M (no intro), against a
# bare SDL2 window with an OpenGL 3.3 core context that clears and swaps, in the same rounds on
# the same core of a virtual display. The first frame is counted at the swap by a preloaded
# shim (frames whose main thread slept while a page loads are not the menu's). Not part of CI.
#
# Each round times the bare window, the drawn window (the bare one drawing a textured quad with
# a minimal GL program: what any first frame that draws pays the GL driver, whose software
# rasteriser compiles code for its first draw), the game with its caches kept (warm) and the
# game with them removed (cold), and prints wall and CPU time of each and the game's ratios to
# the bare window; the end prints the medians of the four ratios, and of the game's wall-time
# ratios to the drawn window. The game's caches are its own files
# under $XDG_CACHE_HOME/metrofare (fontconfig's answers, the glyph sheets, the GL programs):
# the runs here use a cache folder of their own (framecost/cache in the build folder), the
# warm runs a copy of what a first run of 90 frames kept, the cold runs none of it. The
# driver's shader cache (Mesa's, beside it), filled by the first runs, is kept in both, as for
# the bare window.
#   tools/startup-time.sh        (MF_BUILD, MF_CORE, MF_ROUNDS: see tools/framecost/common.sh)
. "$(dirname "$0")/framecost/common.sh"
mf_build metrofare metrofare-demo
mf_demo
mf_display
mf_load
export XDG_CACHE_HOME=$HELPERS/cache
rm -rf "$XDG_CACHE_HOME" "$HELPERS/cache-kept"
mkdir -p "$XDG_CACHE_HOME"
# The driver writes what it compiles to its cache from a thread of the lowest priority, which on
# the one pinned core runs only while the program waits: a program that draws frame after frame
# and ends leaves some of it unwritten, and a later start compiles it again, which a second start
# on a player's machine does not. So the runs that fill the caches wait a second before they end.
# (They run on the same core as the timed ones: the driver keeps its cache apart for each count
# of cores a program may run on.)
export MF_SHIM_LINGER_MS=1000
# One run of each first, so all start from warm file caches (the drawn window's comes below).
# The game's runs 90 frames past its first menu frame, so what it keeps for later start-ups
# (its GL programs, the driver's shaders) is kept as after any earlier play.
(cd "$HELPERS/demo" && mf_swap_run "$HELPERS/start.txt" 90 0 "$BUILD/app/metrofare" -M) >/dev/null
mf_swap_run "$HELPERS/start.txt" 0 0 "$HELPERS/barewindow" >/dev/null
[ -d "$XDG_CACHE_HOME/metrofare" ] || { echo "the game kept no cache in $XDG_CACHE_HOME/metrofare" >&2; exit 1; }
cp -a "$XDG_CACHE_HOME/metrofare" "$HELPERS/cache-kept"

game_run() {  # warm|cold [frames]: prints the shim's figures of one start of the game
    rm -rf "$XDG_CACHE_HOME/metrofare"
    [ "$1" = warm ] && cp -a "$HELPERS/cache-kept" "$XDG_CACHE_HOME/metrofare"
    (cd "$HELPERS/demo" && mf_swap_run "$HELPERS/start.txt" "${2:-0}" 0 "$BUILD/app/metrofare" -M)
}
# A cold start links the game's GL programs from their source, which gives the driver other
# programs to compile than the kept binaries do: warm and cold starts each run until one adds
# nothing to the driver's cache, as does the drawn window.
driver_entries() { find "$XDG_CACHE_HOME/mesa_shader_cache" -type f 2>/dev/null | wc -l; }
for start in "game_run warm 90" "game_run cold 90" "mf_swap_run $HELPERS/start.txt 90 0 $HELPERS/drawnwindow"; do
    before=-1 tries=0
    while [ "$(driver_entries)" != "$before" ] && [ "$tries" -lt 20 ]; do
        before=$(driver_entries) tries=$((tries + 1))
        $start >/dev/null
    done
    echo "driver cache: $(driver_entries) entries after $tries runs of: ${start##*/}"
done
unset MF_SHIM_LINGER_MS

ratio() { awk -v g="$1" -v b="$2" 'BEGIN { printf "%.3f", g / b }'; }

warm_wall=() warm_cpu=() cold_wall=() cold_cpu=() warm_drawn=() cold_drawn=()
for round in $(seq "$ROUNDS"); do
    b=$(mf_swap_run "$HELPERS/start.txt" 0 0 "$HELPERS/barewindow")
    d=$(mf_swap_run "$HELPERS/start.txt" 0 0 "$HELPERS/drawnwindow")
    w=$(game_run warm)
    c=$(game_run cold)
    bw=$(echo "$b" | mf_value first_frame_wall_ms) bc=$(echo "$b" | mf_value first_frame_cpu_ms)
    ww=$(echo "$w" | mf_value first_frame_wall_ms) wc=$(echo "$w" | mf_value first_frame_cpu_ms)
    cw=$(echo "$c" | mf_value first_frame_wall_ms) cc=$(echo "$c" | mf_value first_frame_cpu_ms)
    dw=$(echo "$d" | mf_value first_frame_wall_ms)
    [ -n "$bw" ] && [ -n "$dw" ] && [ -n "$ww" ] && [ -n "$cw" ] || { echo "round $round: no figure" >&2; exit 1; }
    warm_drawn+=("$(ratio "$ww" "$dw")") cold_drawn+=("$(ratio "$cw" "$dw")")
    warm_wall+=("$(ratio "$ww" "$bw")") warm_cpu+=("$(ratio "$wc" "$bc")")
    cold_wall+=("$(ratio "$cw" "$bw")") cold_cpu+=("$(ratio "$cc" "$bc")")
    printf 'round %d: bare window %.0f ms wall %.0f ms CPU, drawn window %.0f ms wall; game warm %.0f / %.0f (%.2fx wall, %.2fx CPU), cold %.0f / %.0f (%.2fx wall, %.2fx CPU)\n' \
        "$round" "$bw" "$bc" "$dw" "$ww" "$wc" "${warm_wall[-1]}" "${warm_cpu[-1]}" "$cw" "$cc" "${cold_wall[-1]}" "${cold_cpu[-1]}"
done
median() { printf '%s\n' "$@" | mf_median; }
printf 'exec to the first menu frame, median of %d rounds against the bare window (goal: at most 1.5x in wall time):\n' "$ROUNDS"
printf '  warm caches: %.2fx wall, %.2fx CPU\n' "$(median "${warm_wall[@]}")" "$(median "${warm_cpu[@]}")"
printf '  cold caches: %.2fx wall, %.2fx CPU\n' "$(median "${cold_wall[@]}")" "$(median "${cold_cpu[@]}")"
printf 'against the drawn window, in wall time: warm %.2fx, cold %.2fx\n' "$(median "${warm_drawn[@]}")" "$(median "${cold_drawn[@]}")"
mf_load
