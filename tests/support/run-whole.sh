#!/bin/sh
# Runs a test program whole: every test of it in one process, one after the other, as a
# developer running the binary by hand does. A test that passes alone but fails after another
# (state left in a static, a cache or a per-thread buffer) fails here. A program of a single
# test is covered by its own CTest entry and is skipped (exit 77).
#   run-whole.sh PROGRAM [gtest flags...]
set -u
program=$1
shift
count=$("$program" --gtest_list_tests | grep '^  ' | grep -vc '^  DISABLED_') || count=0
if [ "$count" -le 1 ]; then
  echo "run-whole: $(basename "$program") has $count test(s); its own entry runs it"
  exit 77
fi
exec "$program" "$@"
