#!/bin/bash
# The simulation's margins against the raw libraries counted in instructions (callgrind), which
# a loaded machine does not move: the physics layer against raw ODE per sub-step, the cars
# against the raw-ODE rig per frame, and the network session against raw ENet per loop pass of
# the loop's own thread. Each side is counted on its own, only inside the benchmark's timed
# function for that side (the same functions the timed ratios of tools/sim-ratios.sh time).
# Prints each side's count, the ratio, and callgrind's files for a function-by-function look
# (callgrind_annotate --inclusive=yes FILE). Not part of CI.
#   tools/sim-instructions.sh   (SIM_BUILD: build folder, default build-rel, configured
#                                RelWithDebInfo when new; SIM_CARS: car counts, default "32";
#                                SIM_PHYSICS_STEPS: sub-steps, default 200; SIM_NET_PASSES:
#                                loop passes, default 3000; SIM_KEEP: folder for callgrind's files;
#                                SIM_CACHE=1: also first-level data cache misses a step, from
#                                callgrind's cache model, which the timed ratio pays beyond the
#                                instructions, and each side's count split into the library's
#                                step, the collision pass and the rest, with the first-level
#                                instruction and data cache misses of each)
# The network count covers the loop's thread only (its take-in and send): the session's network
# threads stand by while the loop services the hosts, and time spent in the kernel is no
# instruction of the process; tools/sim-ratios.sh measures both in CPU time.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SIM_BUILD:-$ROOT/build-rel}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
CARS=${SIM_CARS:-32}
PHYSICS_STEPS=${SIM_PHYSICS_STEPS:-200}
NET_PASSES=${SIM_NET_PASSES:-3000}
OUT=${SIM_KEEP:-$(mktemp -d)}
mkdir -p "$OUT"
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$OUT/configure.log" 2>&1 ||
        { cat "$OUT/configure.log" >&2; exit 1; }
fi
cmake --build "$BUILD" -j "${SIM_JOBS:-4}" --target physics_bench vehicle_bench net_bench >"$OUT/build.log" 2>&1 ||
    { tail -30 "$OUT/build.log" >&2; exit 1; }

# name toggle program args...: callgrind inside the toggled function; prints the count
count() {
    local name=$1 toggle=$2
    shift 2
    valgrind --tool=callgrind ${SIM_CACHE:+--cache-sim=yes} --callgrind-out-file="$OUT/$name.callgrind" --toggle-collect="$toggle" "$@" \
        >"$OUT/$name.log" 2>&1 || { tail -20 "$OUT/$name.log" >&2; return 1; }
    grep -oE 'Collected : [0-9]+' "$OUT/$name.log" | tail -1 | grep -oE '[0-9]+$'
}
# name: first-level data cache misses (reads and writes) of a counted run, or nothing
misses() {
    [ -n "${SIM_CACHE:-}" ] || return 0
    sed -nE 's/.*D1  misses: *([0-9,]+).*/\1/p' "$OUT/$1.log" | tail -1 | tr -d ,
}
# label project raw per unit
report() {
    awk -v l="$1" -v p="$2" -v r="$3" -v n="$4" -v u="$5" 'BEGIN {
        if (r <= 0 || n <= 0) { printf "%s: no count (project %s, raw %s)\n", l, p, r; exit }
        printf "%s: project %.0f, raw %.0f instructions a %s: %.4fx\n", l, p / n, r / n, u, p / r }'
}
# label project-name raw-name per unit
report_misses() {
    local p r
    p=$(misses "$2")
    r=$(misses "$3")
    [ -n "$p" ] && [ -n "$r" ] || return 0
    awk -v l="$1" -v p="$p" -v r="$r" -v n="$4" -v u="$5" 'BEGIN {
        if (r > 0) printf "%s: project %.0f, raw %.0f data cache misses a %s: %.4fx\n", l, p / n, r / n, u, p / r }'
}

# label name per unit: with SIM_CACHE, the side's instructions and first-level cache misses
# (instruction; data read + write) a unit, in the library's step (dWorldStep), the collision pass
# (dSpaceCollide, the near callbacks and colliders inside it) and the rest (the side's own work
# around them). Equal step figures on both sides and a larger collision or rest figure tell
# where the side's extra time goes.
phases() {
    [ -n "${SIM_CACHE:-}" ] || return 0
    callgrind_annotate --inclusive=yes --auto=no --show=Ir,I1mr,D1mr,D1mw --threshold=100 "$OUT/$2.callgrind" 2>/dev/null |
        awk -v l="$1" -v n="$3" -v u="$4" '
            # A line: four counts, each a number with its share in brackets or a lone "." (none).
            function num(s) { gsub(",", "", s); return s == "." ? 0 : s + 0 }
            function grab(k) {
                line = $0
                gsub(/\([^)]*\)/, "", line)
                split(line, f, " ")
                for (i = 1; i <= 4; ++i) v[k, i] = num(f[i])
            }
            /PROGRAM TOTALS/ { grab("all") }
            /:dWorldStep \[/ { grab("step") }
            /:dSpaceCollide \[/ { grab("collide") }
            function show(name, a, b, c, d) {
                printf "  %-9s %12.0f instructions, %8.0f instruction + %8.0f + %8.0f data cache misses a %s\n",
                    name, a / n, b / n, c / n, d / n, u
            }
            END {
                print l ":"
                show("step", v["step", 1], v["step", 2], v["step", 3], v["step", 4])
                show("collision", v["collide", 1], v["collide", 2], v["collide", 3], v["collide", 4])
                show("rest", v["all", 1] - v["step", 1] - v["collide", 1], v["all", 2] - v["step", 2] - v["collide", 2],
                     v["all", 3] - v["step", 3] - v["collide", 3], v["all", 4] - v["step", 4] - v["collide", 4])
            }'
}

echo "load: $(uptime | sed 's/.*load average/load average/')"
P=$BUILD/bench/physics/physics_bench
layer=$(PHYSICS_BENCH_STEPS=$PHYSICS_STEPS count physics.layer '*StepsToCount*' "$P" --benchmark_filter='^LayerSteps')
raw=$(PHYSICS_BENCH_STEPS=$PHYSICS_STEPS count physics.raw '*StepsToCount*' "$P" --benchmark_filter='^RawOdeSteps')
report "physics layer over raw ODE" "$layer" "$raw" "$PHYSICS_STEPS" "sub-step"
report_misses "physics layer over raw ODE" physics.layer physics.raw "$PHYSICS_STEPS" "sub-step"
phases "physics layer" physics.layer "$PHYSICS_STEPS" "sub-step"
phases "raw ODE" physics.raw "$PHYSICS_STEPS" "sub-step"

V=$BUILD/bench/vehicles/vehicle_bench
for n in $CARS; do
    # The benchmark runs 600 timed frames (see its registration).
    cars=$(count "cars.$n" '*TimedCarsStep*' "$V" --benchmark_filter="CarsAgainstRawOde/$n/")
    rig=$(count "rig.$n" '*TimedRawStep*' "$V" --benchmark_filter="CarsAgainstRawOde/$n/")
    report "cars over the raw-ODE rig, $n cars" "$cars" "$rig" 600 frame
    report_misses "cars over the raw-ODE rig, $n cars" "cars.$n" "rig.$n" 600 frame
    phases "cars, $n cars" "cars.$n" 600 frame
    phases "raw-ODE rig, $n cars" "rig.$n" 600 frame
done

N=$BUILD/bench/net/net_bench
session=$(NET_BENCH_STEPS=$NET_PASSES count net.session '*RunLoop<*RunSession*' "$N")
enet=$(NET_BENCH_STEPS=$NET_PASSES count net.raw '*RunLoop<*RunRaw*' "$N")
report "network session over raw ENet (the loop's thread)" "$session" "$enet" "$NET_PASSES" "pass"
report_misses "network session over raw ENet (the loop's thread)" net.session net.raw "$NET_PASSES" "pass"
echo "callgrind's files: $OUT"
echo "load: $(uptime | sed 's/.*load average/load average/')"
