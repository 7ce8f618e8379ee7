#!/usr/bin/env bash
# Browser checks of the page (library, work view, export dialog, intake dialogs) against the
# real program (Debian's Chromium with software WebGL2, driven by
# playwright-core).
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
for bin in "$BUILD/VESK-Studio" "$BUILD/tests/mkfixture"; do
  if [ ! -x "$bin" ]; then
    echo "$bin fehlt (erst bauen)" >&2
    exit 1
  fi
done
BUILD="$BUILD" node --test --test-concurrency=1 tests/e2e/app.e2e.mjs tests/e2e/work.e2e.mjs tests/e2e/export.e2e.mjs tests/e2e/editor.e2e.mjs tests/e2e/intake.e2e.mjs tests/e2e/library-browser.e2e.mjs
