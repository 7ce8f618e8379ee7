#!/usr/bin/env bash
# Browser checks of the Discord sign-in against the real program and a
# loopback stand-in for Discord and the online database.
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
if [ ! -x "$BUILD/VESK-Studio" ]; then
  echo "$BUILD/VESK-Studio fehlt (erst bauen)" >&2
  exit 1
fi
BUILD="$BUILD" node --test --test-concurrency=1 tests/e2e/auth.e2e.mjs
