#!/bin/bash
# CPU time of one main-menu frame of the Release game, as a share of the 13.33 ms step: the game
# started with -M (no intro) on a virtual 800 x 600 display, pinned to one core with a
# single-threaded rasteriser; frames are counted at the swap by a preloaded shim, which times
# 300 frames once the page has faded and slid in, and ends the program. Prints each round and
# the median of the rounds. Not part of CI.
#   tools/menu-frame.sh          (MF_BUILD, MF_CORE, MF_ROUNDS: see tools/framecost/common.sh)
# With MF_COMPARE naming another build of the game (an earlier commit's app/metrofare), each
# round also times that one right after, and the median of the rounds' ratios is printed.
. "$(dirname "$0")/framecost/common.sh"
mf_build metrofare metrofare-demo
mf_demo
mf_display
mf_load
figures=()
ratios=()
menu_cpu_ms() {  # game binary
    local r
    r=$(cd "$HELPERS/demo" && mf_swap_run "$HELPERS/menu.txt" 300 150 "$1" -M)
    echo "$r" | mf_value frame_cpu_ms
    echo "$r" | mf_value frame_wall_ms
}
for round in $(seq "$ROUNDS"); do
    { read -r ms; read -r wall; } < <(menu_cpu_ms "$BUILD/app/metrofare")
    [ -n "$ms" ] || { echo "round $round: no figure (the game did not reach the menu)" >&2; exit 1; }
    printf 'round %d: menu frame %.3f ms CPU (%.1f %% of the step), %.3f ms wall\n' "$round" "$ms" \
        "$(echo "$ms" | awk '{ print $1 / (1000 / 75) * 100 }')" "$wall"
    figures+=("$ms")
    if [ -n "${MF_COMPARE:-}" ]; then
        { read -r other; read -r _; } < <(menu_cpu_ms "$MF_COMPARE")
        [ -n "$other" ] || { echo "round $round: no figure from $MF_COMPARE" >&2; exit 1; }
        ratio=$(awk -v a="$ms" -v b="$other" 'BEGIN { printf "%.3f", a / b }')
        printf 'round %d: compared build %.3f ms CPU; this build / compared %s\n' "$round" "$other" "$ratio"
        ratios+=("$ratio")
    fi
done
[ ${#ratios[@]} -eq 0 ] || printf 'menu frame against %s: median ratio %s\n' "$MF_COMPARE" \
    "$(printf '%s\n' "${ratios[@]}" | mf_median)"
median=$(printf '%s\n' "${figures[@]}" | mf_median)
printf 'menu frame: median %.3f ms CPU = %.1f %% of the 13.33 ms step (goal: at most 22.5 %%)\n' "$median" \
    "$(echo "$median" | awk '{ print $1 / (1000 / 75) * 100 }')"
mf_load
