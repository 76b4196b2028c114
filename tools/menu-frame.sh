#!/bin/bash
# CPU time of one main-menu frame of the Release game, as a share of the 13.33 ms step: the game
# started with -M (no intro) on a virtual 800 x 600 display, pinned to one core with a
# single-threaded rasteriser; frames are counted at the swap by a preloaded shim, which times
# 300 frames once the page has faded and slid in, and ends the program. Prints each round and
# the median of the rounds. Not part of CI.
#   tools/menu-frame.sh          (MF_BUILD, MF_CORE, MF_ROUNDS: see tools/framecost/common.sh)
. "$(dirname "$0")/framecost/common.sh"
mf_build metrofare metrofare-demo
mf_demo
mf_display
mf_load
figures=()
for round in $(seq "$ROUNDS"); do
    r=$(cd "$HELPERS/demo" && mf_swap_run "$HELPERS/menu.txt" 300 150 "$BUILD/app/metrofare" -M)
    ms=$(echo "$r" | mf_value frame_cpu_ms)
    [ -n "$ms" ] || { echo "round $round: no figure (the game did not reach the menu)" >&2; exit 1; }
    wall=$(echo "$r" | mf_value frame_wall_ms)
    printf 'round %d: menu frame %.3f ms CPU (%.1f %% of the step), %.3f ms wall\n' "$round" "$ms" \
        "$(echo "$ms" | awk '{ print $1 / (1000 / 75) * 100 }')" "$wall"
    figures+=("$ms")
done
median=$(printf '%s\n' "${figures[@]}" | mf_median)
printf 'menu frame: median %.3f ms CPU = %.1f %% of the 13.33 ms step (goal: at most 22.5 %%)\n' "$median" \
    "$(echo "$median" | awk '{ print $1 / (1000 / 75) * 100 }')"
mf_load
