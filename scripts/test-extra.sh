#!/usr/bin/env bash
# Test steps beyond CTest (JavaScript, browser, fuzz smoke, cross-compile checks).
# Runs every scripts/tests.d/*.sh in name order; each gets BUILD (the build folder)
# and ends non-zero on failure. All steps run; the first failure decides the exit.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for step in scripts/tests.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== ${step##*/}"
  began=$SECONDS
  if ! BUILD="$BUILD" bash "$step"; then
    echo "FEHLGESCHLAGEN: ${step##*/}"
    status=1
  fi
  echo "== ${step##*/}: $((SECONDS - began)) s"
done
exit $status
