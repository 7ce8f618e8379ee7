#!/usr/bin/env bash
# Browser checks of the designs view and the online dialog against the real
# program and the loopback online database.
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
if [ ! -x "$BUILD/VESK-Studio" ] || [ ! -x "$BUILD/tests/online-server" ]; then
  echo "$BUILD/VESK-Studio oder $BUILD/tests/online-server fehlt (erst bauen)" >&2
  exit 1
fi
BUILD="$BUILD" node --test --test-concurrency=1 tests/e2e/designs-online.e2e.mjs
