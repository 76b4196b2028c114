#!/bin/sh
# tools/fuzz.sh's run of one target, with a stand-in fuzzer and seed writer, leaves the
# committed corpus as it was unless the fuzzer found an input: the seed writer writes bytes that
# differ at every run (as a writer that records the time or the machine would), and a finding
# fuzzer's input is the only file the corpus gains.
#   FuzzScriptCheck.sh <source root> <work folder>
set -eu
root=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The seed writer: one seed whose bytes change at every run.
cat >"$work/seeds" <<'EOF'
#!/bin/sh
mkdir -p "$1"
echo "written $$ $(date +%s%N)" >"$1/seed-changing"
EOF
# The fuzzer: a run that finds one input (FIND=1) writes it into its first folder; a merge
# copies the found inputs into the corpus, as libFuzzer's does with inputs that add coverage.
cat >"$work/fuzzer" <<'EOF'
#!/bin/sh
merge=0
folders=""
for a in "$@"; do
  case "$a" in
    -merge=1) merge=1 ;;
    -*) ;;
    *) folders="$folders $a" ;;
  esac
done
set -- $folders
if [ "$merge" = 1 ]; then
  corpus=$1
  shift
  for f in "$@"; do cp "$f"/* "$corpus"/ 2>/dev/null || true; done
elif [ "${FIND:-0}" = 1 ]; then
  echo "found input" >"$1/found-input"
fi
exit 0
EOF
chmod +x "$work/seeds" "$work/fuzzer"

fail=0
for find in 0 1; do
  corpus="$work/corpus$find"
  mkdir -p "$corpus"
  echo "kept" >"$corpus/kept-input"
  echo "old seed" >"$corpus/seed-changing"
  before=$(cd "$corpus" && ls | sort | xargs cat | cksum)
  FIND=$find METROFARE_FUZZ_BUILD="$work/build" "$root/tools/fuzz.sh" --one 1 \
    "check|$work/fuzzer|$corpus|$work/seeds|0" >"$work/out$find" 2>&1
  result=$(cat "$work/build/fuzz-work/check/result" 2>/dev/null || echo none)
  if [ "$result" != ok ]; then
    echo "run $find: result '$result'"
    cat "$work/out$find"
    fail=1
  fi
  if [ "$find" = 0 ]; then
    after=$(cd "$corpus" && ls | sort | xargs cat | cksum)
    if [ "$before" != "$after" ]; then
      echo "a run that found nothing changed the corpus:"
      ls -l "$corpus"
      fail=1
    fi
  else
    listed=$(cd "$corpus" && ls | sort | tr '\n' ' ')
    if [ "$listed" != "found-input kept-input seed-changing " ] || [ "$(cat "$corpus/seed-changing")" != "old seed" ]; then
      echo "a run that found one input left the corpus as: $listed"
      cat "$corpus/seed-changing"
      fail=1
    fi
  fi
done
exit $fail
