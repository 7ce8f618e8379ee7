#!/usr/bin/env bash
# Browser checks of the page against the real program (Debian's Chromium with
# software WebGL2, driven by playwright-core): every tests/e2e/*.e2e.mjs file.
# Each file starts its own browser and programs on system-chosen ports with
# their own folders, so VESK_E2E_JOBS=2 runs two side by side; by default they
# run one after the other, since software WebGL keeps both cores busy and two
# at once were no faster over the whole set.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-$PWD/build}
if ! command -v chromium >/dev/null 2>&1; then
  echo "chromium fehlt (./dev test installiert das Debian-Paket)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  echo "playwright-core fehlt: (cd tests/e2e && npm install)" >&2
  exit 1
fi
for bin in "$BUILD/VESK-Studio" "$BUILD/tests/mkfixture" "$BUILD/tests/online-server" "$BUILD/tests/hold-open"; do
  if [ ! -x "$bin" ]; then
    echo "$bin fehlt (erst bauen)" >&2
    exit 1
  fi
done
# The longest files first, so with two side by side the last to start is short.
first=(app export work studio library-browser intake editor)
files=()
for f in "${first[@]}"; do files+=("tests/e2e/$f.e2e.mjs"); done
for f in tests/e2e/*.e2e.mjs; do
  case " ${files[*]} " in *" $f "*) ;; *) files+=("$f") ;; esac
done
BUILD="$BUILD" node --test --test-concurrency="${VESK_E2E_JOBS:-1}" "${files[@]}"
