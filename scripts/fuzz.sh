#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a while.
#   scripts/fuzz.sh [seconds per target]     (default 120)
# Build folder: $FUZZ_BUILD, else build-fuzz beside the sources. The corpus grows
# in <build>/corpus/<target> and is kept between runs; crashes land in
# <build>/artifacts. Limits: a segment may take 512 MiB and both together 1 GiB
# (as in the program), so the malloc limit sits just above that.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
SECS=${1:-120}
FB=${FUZZ_BUILD:-$ROOT/build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ fehlt: Fuzzing übersprungen" >&2
  exit 2
fi
if [ ! -f "$FB/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FB" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESK_FUZZ=ON -DVESK_TESTS=OFF >/dev/null
fi
if ! out=$(ninja -C "$FB" -j2 fuzz_ydd fuzz_ytd fuzz_seeds 2>&1); then
  echo "FEHLER: die Fuzz-Ziele lassen sich nicht bauen"
  echo "$out" | tail -40
  exit 1
fi

mkdir -p "$FB/seeds" "$FB/artifacts"
"$FB/fuzz/fuzz_seeds" "$FB/seeds"

status=0
for t in ydd ytd; do
  mkdir -p "$FB/corpus/$t"
  echo "== fuzz_$t (${SECS}s)"
  if ! "$FB/fuzz/fuzz_$t" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=3072 -malloc_limit_mb=1200 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$FB/artifacts/$t-" \
      "$FB/corpus/$t" "$FB/seeds/$t" 2>"$FB/fuzz_$t.log"; then
    echo "FEHLER: fuzz_$t hat einen Absturz gefunden (siehe $FB/fuzz_$t.log, $FB/artifacts)"
    tail -40 "$FB/fuzz_$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "$FB/fuzz_$t.log" | tail -2
  fi
done
exit $status
