#!/bin/bash
# The present path's cost a frame over a bare clear and swap, on a virtual 800 x 600 display,
# pinned to one core with a single-threaded rasteriser: bench/present runs both in the same
# iterations (see its header). Prints each round and the median. Not part of CI.
#   tools/present-cost.sh        (MF_BUILD, MF_CORE, MF_ROUNDS: see tools/framecost/common.sh)
. "$(dirname "$0")/framecost/common.sh"
mf_build present_bench
mf_display
mf_load
over=()
for round in $(seq "$ROUNDS"); do
    r=$(taskset -c "$CORE" "$BUILD/bench/present/present_bench" --benchmark_format=json 2>/dev/null)
    ms=$(echo "$r" | sed -n 's/.*"present_over_bare_ms": \([-0-9.e+]*\).*/\1/p')
    bare=$(echo "$r" | sed -n 's/.*"bare_ms": \([-0-9.e+]*\).*/\1/p')
    dev=$(echo "$r" | sed -n 's/.*"device_ms": \([-0-9.e+]*\).*/\1/p')
    [ -n "$ms" ] || { echo "round $round: no figure" >&2; exit 1; }
    printf 'round %d: bare clear and swap %.3f ms, device frame %.3f ms: present path %.3f ms over\n' \
        "$round" "$bare" "$dev" "$ms"
    over+=("$ms")
done
printf 'present path: median %.3f ms a frame over a bare clear and swap (goal: at most 0.3 ms)\n' \
    "$(printf '%s\n' "${over[@]}" | mf_median)"
mf_load
