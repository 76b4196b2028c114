#!/bin/bash
# Runs whole test programs in shuffled order with given seeds, several at once, and writes one
# table line per run (program, seed, exit status, seconds, the machine's load at the end, the
# failed tests) to OUT/table.txt, each run's output beside it as OUT/<program>-<seed>.log.
#   tools/shuffle-runs.sh BUILD_DIR OUT "SEEDS" GROUP...
# A GROUP is "program" (its seeds run side by side) or "program+program" (one after the other,
# seed by seed: programs that host on the game's one port, frontend_click_tests and
# game_view_run_tests, must be kept in a line, as CTest keeps them apart by their lock).
# Each run is bounded by SHUFFLE_TIMEOUT seconds (2400 when unset).
set -u
build=$(realpath "$1") out=$(realpath -m "$2") seeds=$3
shift 3
mkdir -p "$out"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
limit=${SHUFFLE_TIMEOUT:-2400}

run() { # program seed
    local path
    path=$(find "$build/tests" -maxdepth 2 -type f -name "$1" -perm -u+x | head -1)
    local log="$out/$1-$2.log" t0
    t0=$(date +%s)
    if [ -z "$path" ]; then
        echo "$1 seed=$2 rc=missing" >>"$out/table.txt"
        return
    fi
    (cd "$(dirname "$path")" && timeout "$limit" nice "$path" --gtest_shuffle --gtest_random_seed="$2") >"$log" 2>&1
    local rc=$?
    local failed
    # Each failed test (the line with its time) and each suite whose set-up failed.
    failed=$(grep -E '^\[  FAILED  \] ([A-Za-z].*\([0-9]+ ms\)|.*SetUpTestSuite)' "$log" |
        sed -E 's/^\[  FAILED  \] //; s/ \([0-9]+ ms\)$//; s/, where GetParam.*//' | paste -sd';' -)
    printf '%s seed=%s rc=%s secs=%s load=%s failed=%s\n' "$1" "$2" "$rc" "$(($(date +%s) - t0))" \
        "$(cut -d' ' -f1 /proc/loadavg)" "${failed:-none}" >>"$out/table.txt"
}

for group in "$@"; do
    if [[ $group == *+* ]]; then
        (for s in $seeds; do for p in ${group//+/ }; do run "$p" "$s"; done; done) &
    else
        for s in $seeds; do run "$group" "$s" & done
    fi
done
wait
