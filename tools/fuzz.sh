#!/bin/sh
# Builds every fuzz target with clang and libFuzzer (in build-fuzz) and runs each for the given
# number of seconds (default 60). Each run starts from the committed corpus and the writers'
# fresh seeds, which are written beside the run's work (build-fuzz/fuzz-work/<target>/seeds),
# not into the tree; only inputs the fuzzer found that reach new code are merged into the
# committed corpus, so the tree changes only when there is something to commit. A crash leaves
# its input under build-fuzz/fuzz-work/<target>/ and makes the script fail.
#   tools/fuzz.sh [seconds] [target-name-pattern]
# FUZZ_JOBS: how many targets run at once (default 1); FUZZ_BUILD_JOBS: the build's jobs
# (default the number of cores).
set -eu
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
build=${METROFARE_FUZZ_BUILD:-build-fuzz}

# One target's run (the script calls itself for each, FUZZ_JOBS at a time): the result is left
# in the target's work folder as "ok" or "failed".
if [ "${1:-}" = "--one" ]; then
  seconds=$2
  IFS='|' read -r name fuzzer corpus seeds maxlen <<LINE
$3
LINE
  work="$build/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work/found" "$work/seeds" "$corpus"
  if [ "$seeds" != "-" ] && ! "$seeds" "$work/seeds" >"$work/seeds.log" 2>&1; then
    echo "fuzz.sh: $name FAILED writing its seeds; log $work/seeds.log"
    echo failed >"$work/result"
    exit 0
  fi
  lenflag=""
  if [ "$maxlen" != 0 ]; then lenflag="-max_len=$maxlen"; fi
  before=$(ls "$corpus" | wc -l)
  echo "fuzz.sh: $name for ${seconds}s (corpus $corpus, $before inputs, $(ls "$work/seeds" | wc -l) seeds)"
  # New inputs go to the first folder, found/.
  # shellcheck disable=SC2086
  if ASAN_OPTIONS="allocator_may_return_null=1:${ASAN_OPTIONS:-}" \
     "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 $lenflag \
       -artifact_prefix="$work/" "$work/found" "$corpus" "$work/seeds" >"$work/log" 2>&1; then
    # Keep only the inputs that add coverage to the committed corpus.
    # shellcheck disable=SC2086
    "$fuzzer" -merge=1 $lenflag "$corpus" "$work/found" >>"$work/log" 2>&1
    echo "fuzz.sh: $name ok, corpus $before -> $(ls "$corpus" | wc -l) inputs"
    echo ok >"$work/result"
  else
    echo "fuzz.sh: $name FAILED; log $work/log"
    grep -E 'ERROR|SUMMARY|Test unit written|artifact' "$work/log" | head -20
    echo failed >"$work/result"
  fi
  exit 0
fi

seconds=${1:-60}
pattern=${2:-}
jobs=${FUZZ_JOBS:-1}
mkdir -p "$build"
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $launcher \
  -DMETROFARE_FUZZ=ON -DMETROFARE_SANITIZE=ON -DMETROFARE_BENCH=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzzers

selected="$build/fuzz-selected.txt"
: >"$selected"
while IFS='|' read -r name rest; do
  [ -n "$name" ] || continue
  case "$name" in *"$pattern"*) ;; *) continue ;; esac
  rm -f "$build/fuzz-work/$name/result"
  echo "$name|$rest" >>"$selected"
done <"$build/fuzzers.txt"
ran=$(wc -l <"$selected")
if [ "$ran" = 0 ]; then echo "fuzz.sh: no fuzz target matches '$pattern'"; exit 1; fi

tr '\n' '\0' <"$selected" | xargs -0 -P "$jobs" -I{} "$self" --one "$seconds" {}

failed=""
while IFS='|' read -r name rest; do
  [ "$(cat "$build/fuzz-work/$name/result" 2>/dev/null)" = ok ] || failed="$failed $name"
done <"$selected"
if [ -n "$failed" ]; then echo "fuzz.sh: failures:$failed"; exit 1; fi
echo "fuzz.sh: $ran targets ran clean"
