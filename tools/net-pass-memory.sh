#!/bin/bash
# What the network benchmark's loop touches a pass, on each side: the session (server, clients,
# object channels) and the raw ENet loop making the same sends. A memory trace of a fixed-step
# run (valgrind lackey, NET_BENCH_STEPS passes, the library's clock moving a millisecond a
# pass) is cut into passes at the benchmark's pass mark, and each pass's distinct cache lines
# and pages are counted, code and data apart, by the kind of pass: the one that sends (every
# 13th), the one after it, in which the sends arrive and are relayed, and the idle rest. A loop
# that sleeps between passes finds little of them in the caches and the TLBs, so these counts,
# which a loaded machine does not move, size what it pays beyond the instructions. All
# threads' accesses count (the session's network threads stand by). Not part of CI.
#   tools/net-pass-memory.sh   (SIM_BUILD: build folder, default build-rel, configured
#                               RelWithDebInfo when new; SIM_NET_PASSES: passes, default 300;
#                               SIM_KEEP: folder for the traces, else a temporary one)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SIM_BUILD:-$ROOT/build-rel}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
PASSES=${SIM_NET_PASSES:-300}
if [ -n "${SIM_KEEP:-}" ]; then
    OUT=$SIM_KEEP
    mkdir -p "$OUT"
else
    OUT=$(mktemp -d)
    trap 'rm -rf "$OUT"' EXIT
fi
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$OUT/configure.log" 2>&1 ||
        { cat "$OUT/configure.log" >&2; exit 1; }
fi
cmake --build "$BUILD" -j "${SIM_JOBS:-3}" --target net_bench >"$OUT/build.log" 2>&1 ||
    { tail -30 "$OUT/build.log" >&2; exit 1; }
N=$BUILD/bench/net/net_bench
# The pass mark's address in the trace: valgrind loads a position-independent program at 0x108000.
MARK=$(nm "$N" | awk '/PassMark/ { print $1; exit }')
[ -n "$MARK" ] || { echo "no pass mark in $N" >&2; exit 1; }
MARK=$(printf '%x' $((0x$MARK + 0x108000)))

echo "load: $(uptime | sed 's/.*load average/load average/')"
for side in session raw; do
    NET_BENCH_STEPS=$PASSES NET_BENCH_ONLY=$side valgrind --tool=lackey --trace-mem=yes \
        --log-file="$OUT/$side.trace" "$N" >"$OUT/$side.log" 2>&1 || { tail -20 "$OUT/$side.log" >&2; exit 1; }
done
python3 - "$OUT/session.trace" "$OUT/raw.trace" "$MARK" <<'EOF'
import collections, statistics, sys

def passes(trace, mark):
    """Per pass: (kind, instructions, code lines, code pages, data lines, data pages)."""
    out, n, cur = [], -1, None
    def close():
        # The first 20 passes settle the caches' worth of state; the last runs into the teardown.
        if cur is not None and n >= 20:
            kind = {0: 'send', 1: 'arrive'}.get(n % 13, 'idle')
            out.append((kind, cur[4], len(cur[0]), len(cur[1]), len(cur[2]), len(cur[3])))
    with open(trace, errors='replace') as f:
        for line in f:
            if len(line) < 4:
                continue
            if line[0] == 'I':
                a = int(line[3:line.index(',')], 16)
                if a == mark:
                    close()
                    n += 1
                    cur = [set(), set(), set(), set(), 0]
                elif cur is not None:
                    cur[0].add(a >> 6)
                    cur[1].add(a >> 12)
                    cur[4] += 1
            elif line[0] == ' ' and line[1] in 'LSM' and cur is not None:
                a = int(line[3:line.index(',')], 16)
                cur[2].add(a >> 6)
                cur[3].add(a >> 12)
    return out

mark = int(sys.argv[3], 16)
sides = {'session': passes(sys.argv[1], mark), 'raw ENet': passes(sys.argv[2], mark)}
names = ('instructions', 'code lines', 'code pages', 'data lines', 'data pages')
for kind in ('idle', 'send', 'arrive', 'all'):
    print(f"{kind} passes:")
    for i, name in enumerate(names, 1):
        v = {s: statistics.mean(p[i] for p in ps if kind in ('all', p[0])) for s, ps in sides.items()}
        print(f"  {name:13s} session {v['session']:9.1f}  raw ENet {v['raw ENet']:9.1f}  {v['session'] / v['raw ENet']:.3f}x")
EOF
echo "load: $(uptime | sed 's/.*load average/load average/')"
