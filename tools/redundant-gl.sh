#!/bin/sh
# Traces the Release game's GL calls (apitrace) in the free drive on a virtual display, driven by
# keys as a player would (Pause on the menu, Return for the offered taxi, then Up held to drive),
# and counts the redundant calls of the whole session (the start-up, the menus, the loading and
# the device reset of entering the game, driving): state set to the value it already has,
# a uniform re-sent with the value its program holds, a texture, program, buffer, sampler or
# framebuffer bound again, a framebuffer bound and bound over before any use
# (tools/count-redundant-gl.py says exactly what counts). Exits with 1 when there is one.
#
#   tools/redundant-gl.sh [FRAMES]    counts in the last FRAMES city frames only, when given
#
# Installs apitrace (Debian package apitrace) when it is missing. The build is build-release
# (Release) unless BUILD names another. Prints each redundant call, then the count.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build-release}

if [ "${1:-}" != "--on-display" ]; then
  frames=${1:-0}
  if ! command -v apitrace >/dev/null; then
    if [ "$(id -u)" = 0 ]; then apt-get install -y apitrace >/dev/null
    else sudo apt-get install -y apitrace >/dev/null; fi
  fi
  tools/install-deps.sh
  if [ -z "${BUILD:-}" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j "$(nproc)" --target metrofare metrofare-demo
  fi
  exec tools/virtual-display.sh "$0" --on-display "$frames"
fi
frames=$2

game="$root/$build/app/metrofare"
demo="$root/$build/tools/metrofare-demo"
work=$(mktemp -d)
pid=""
finish() {
  if [ -n "$pid" ]; then kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
export LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy

tree="$work/day"
wait_log() {
  n=0
  while ! grep -q "$1" "$tree/zkConsole.log" 2>/dev/null; do
    n=$((n + 1))
    if [ "$n" -gt $(($2 * 10)) ]; then echo "redundant-gl: no \"$1\" in the game's log" >&2; exit 1; fi
    sleep 0.1
  done
}

"$demo" "$tree" >/dev/null
(cd "$tree" && exec apitrace trace --api gl --output "$work/city.trace" "$game" -M -W3 >game.out 2>&1) &
pid=$!
wait_log "Using Main" 120
sleep 1
xdotool key Pause
wait_log "Using Game" 180
sleep 2
xdotool key Return
sleep 2
xdotool keydown Up
sleep 3
# The frames drawn while driving: counted back from this moment, so none of the shutdown's.
swaps=$(apitrace dump --grep='SwapBuffers' --call-nos=no "$work/city.trace" 2>/dev/null | grep -c SwapBuffers || true)
xdotool keyup Up
kill -INT "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
last=$((swaps - 2))
first=0
if [ "$frames" -gt 0 ]; then first=$((last - frames + 1)); fi
if [ "$first" -lt 0 ] || [ "$last" -lt 1 ]; then echo "redundant-gl: only $swaps frames traced" >&2; exit 1; fi
apitrace dump --call-nos=no --arg-names=no --multiline=no --color=never "$work/city.trace" >"$work/city.txt"
# The dump rounds floats to 7 digits; uniforms are compared by the trace's exact values.
apitrace pickle "$work/city.trace" >"$work/city.pickle"
python3 "$root/tools/count-redundant-gl.py" "$work/city.txt" "$first" "$last" "$work/city.pickle"
