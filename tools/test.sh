#!/bin/sh
# Sets up the machine, builds everything with the sanitizers (warnings as errors) and runs every
# test, and every test program whole once (a whole-game program's tests in its whole run only).
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh
JOBS=$(nproc)
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# Warnings fail the build; every test program also runs whole (its tests in one process); the
# libraries under test are compiled at -O1, the tests at -O0.
# shellcheck disable=SC2086
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DMETROFARE_SANITIZE=ON \
  -DMETROFARE_WERROR=ON -DMETROFARE_WHOLE_RUNS=ON -DMETROFARE_SHARED_LIBS=ON \
  -DMETROFARE_OPTIMISE_LIBS=ON $launcher
cmake --build build-test -j "$JOBS"
cd build-test
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# The single entries of the whole-game programs run in those programs' whole runs (label
# "whole"), not a second time on their own.
ctest --output-on-failure -j "$JOBS" --timeout 600 -LE in_whole
