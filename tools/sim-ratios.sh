#!/bin/bash
# The simulation's margins against the raw libraries, each a same-run ratio: the physics layer
# against raw ODE on the same scene (median of paired sub-steps), the cars against the raw-ODE
# rig at 16, 32, 64 and 128 cars, and the network session's CPU against a raw ENet loop making
# the same sends (the whole process's, and its own without the polling loop both share, also with
# a parked thread beside both sides, as a game's loop runs beside other threads). Each
# benchmark runs five times; prints every run's figures, the medians and the machine's load
# before and after. Not part of CI.
# The single-threaded benchmarks run pinned to one core, the network one (a loop thread per
# host) to three, so that a run is not moved between cores mid-measurement.
#   tools/sim-ratios.sh     (SIM_BUILD: Release build folder, default build-release; SIM_RUNS: 5;
#                            SIM_CORE: the core for physics and cars, default the last;
#                            SIM_NET_CORES: the cores for the network, default the three before it)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SIM_BUILD:-$ROOT/build-release}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
RUNS=${SIM_RUNS:-5}
CORES=$(nproc)
CORE=${SIM_CORE:-$((CORES - 1))}
NET_CORES=${SIM_NET_CORES:-$((CORES > 3 ? CORES - 4 : 0))-$((CORES > 3 ? CORES - 2 : CORES - 1))}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >"$OUT/configure.log" 2>&1 ||
    { cat "$OUT/configure.log" >&2; exit 1; }
cmake --build "$BUILD" -j "${SIM_JOBS:-4}" --target physics_bench vehicle_bench net_bench >"$OUT/build.log" 2>&1 ||
    { tail -30 "$OUT/build.log" >&2; exit 1; }

# key < benchmark output (the whole key: cpu_x_raw is not own_cpu_x_raw)
value() { grep -oE "(^|[^a-z_])$1=[0-9.e+-]*" | head -1 | cut -d= -f2; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
load() { echo "load: $(uptime | sed 's/.*load average/load average/')"; }
pct() { awk -v v="$1" 'BEGIN { printf "%.2f %%", v * 100 }'; }  # a share of a core, as a percentage

load
echo "physics and cars on core $CORE, network on cores $NET_CORES"
for run in $(seq "$RUNS"); do
    taskset -c "$CORE" "$BUILD/bench/physics/physics_bench" --benchmark_filter=LayerOverRawOde >"$OUT/physics.$run" 2>&1
    taskset -c "$CORE" "$BUILD/bench/vehicles/vehicle_bench" --benchmark_filter=CarsAgainstRawOde >"$OUT/cars.$run" 2>&1
    taskset -c "$NET_CORES" "$BUILD/bench/net/net_bench" >"$OUT/net.$run" 2>&1
    taskset -c "$NET_CORES" env NET_BENCH_PARKED=1 "$BUILD/bench/net/net_bench" >"$OUT/netparked.$run" 2>&1
    p=$(value ratio_median <"$OUT/physics.$run")
    d=$(value twin_drift <"$OUT/physics.$run")
    echo "$d" >>"$OUT/physics.drift"
    n=$(value cpu_x_raw <"$OUT/net.$run")
    o=$(value own_cpu_x_raw <"$OUT/net.$run")
    op=$(value own_cpu_x_raw <"$OUT/netparked.$run")
    echo "$op" >>"$OUT/netparked.own"
    os=$(value own_cpu_share <"$OUT/net.$run")
    orw=$(value own_cpu_share_raw <"$OUT/net.$run")
    echo "$p" >>"$OUT/physics.ratios"
    echo "$n" >>"$OUT/net.ratios"
    echo "$o" >>"$OUT/net.own"
    echo "$os" >>"$OUT/net.own_share"
    echo "$orw" >>"$OUT/net.own_share_raw"
    line="run $run: physics layer ${p}x raw ODE (twin drift $d); cars"
    for count in 16 32 64 128; do
        c=$(grep "CarsAgainstRawOde/$count/" "$OUT/cars.$run" | value ratio_to_raw)
        echo "$c" >>"$OUT/cars.$count"
        line="$line $count: ${c}x"
    done
    echo "$line; network CPU ${n}x raw ENet (without the shared loop ${o}x:" \
        "$(pct "$os") against $(pct "$orw") of a core; ${op}x with a parked thread beside both)"
done
printf 'physics layer over raw ODE: median %.3f (goal: at most 1.04)\n' "$(median <"$OUT/physics.ratios")"
# Both scenes step the same bodies under the same contact rules: any drift means the ratio
# compares different work.
printf 'physics twins drift apart by at most: median %g (0: the same simulation)\n' "$(median <"$OUT/physics.drift")"
worst=0
for count in 16 32 64 128; do
    m=$(median <"$OUT/cars.$count")
    printf 'cars over the raw-ODE rig, %3d cars: median %.3f\n' "$count" "$m"
    worst=$(awk -v a="$worst" -v b="$m" 'BEGIN { print (b > a) ? b : a }')
done
printf 'cars over the raw-ODE rig, worst count: %.3f (goal: at most 1.06 at every count)\n' "$worst"
printf 'network CPU over raw ENet: median %.3f (goal: at most 1.10)\n' "$(median <"$OUT/net.ratios")"
printf 'network CPU over raw ENet without the shared polling loop: median %.3f (goal: at most 1.08; the raw loop alone in its process)\n' "$(median <"$OUT/net.own")"
# A game's loop runs beside other threads (sound, loading): with one parked thread in the
# process both sides' socket calls take the kernel's path for a process with threads.
printf 'the same, a parked thread beside both sides: median %.3f\n' "$(median <"$OUT/netparked.own")"
echo "network CPU without the shared polling loop, share of a core: session median $(pct "$(median <"$OUT/net.own_share")")," \
    "raw ENet median $(pct "$(median <"$OUT/net.own_share_raw")")"
load
