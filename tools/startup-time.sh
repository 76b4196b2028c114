#!/bin/bash
# Exec to the first main-menu frame of the Release game started with -M (no intro), against a
# bare SDL2 window with an OpenGL 3.3 core context that clears and swaps, in the same rounds on
# the same core of a virtual display. The first frame is counted at the swap by a preloaded
# shim (frames whose main thread slept while a page loads are not the menu's). Prints wall and
# CPU time of each, their ratios per round and the medians. Not part of CI.
#   tools/startup-time.sh        (MF_BUILD, MF_CORE, MF_ROUNDS: see tools/framecost/common.sh)
. "$(dirname "$0")/framecost/common.sh"
mf_build metrofare metrofare-demo
mf_demo
mf_display
mf_load
# One run of each first, so both start from warm file caches. The game's runs 90 frames past
# its first menu frame, so what it keeps for later start-ups (its GL programs, the driver's
# shaders, written once they stop coming) is kept as after any earlier play.
(cd "$HELPERS/demo" && mf_swap_run "$HELPERS/start.txt" 90 0 "$BUILD/app/metrofare" -M) >/dev/null
mf_swap_run "$HELPERS/start.txt" 0 0 "$HELPERS/barewindow" >/dev/null
wall=() cpu=()
for round in $(seq "$ROUNDS"); do
    b=$(mf_swap_run "$HELPERS/start.txt" 0 0 "$HELPERS/barewindow")
    g=$(cd "$HELPERS/demo" && mf_swap_run "$HELPERS/start.txt" 0 0 "$BUILD/app/metrofare" -M)
    bw=$(echo "$b" | mf_value first_frame_wall_ms) bc=$(echo "$b" | mf_value first_frame_cpu_ms)
    gw=$(echo "$g" | mf_value first_frame_wall_ms) gc=$(echo "$g" | mf_value first_frame_cpu_ms)
    [ -n "$bw" ] && [ -n "$gw" ] || { echo "round $round: no figure" >&2; exit 1; }
    rw=$(awk -v g="$gw" -v b="$bw" 'BEGIN { print g / b }')
    rc=$(awk -v g="$gc" -v b="$bc" 'BEGIN { print g / b }')
    printf 'round %d: game %.0f ms wall %.0f ms CPU, bare window %.0f ms wall %.0f ms CPU: %.2fx wall, %.2fx CPU\n' \
        "$round" "$gw" "$gc" "$bw" "$bc" "$rw" "$rc"
    wall+=("$rw")
    cpu+=("$rc")
done
printf 'exec to the first menu frame: median %.2fx the bare window in wall time, %.2fx in CPU (goal: at most 1.5x)\n' \
    "$(printf '%s\n' "${wall[@]}" | mf_median)" "$(printf '%s\n' "${cpu[@]}" | mf_median)"
mf_load
