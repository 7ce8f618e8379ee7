#!/usr/bin/env bash
# Browser check of the 3D viewer: renders known meshes in Debian's Chromium
# (WebGL2 on SwiftShader) and reads the pixels back.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v chromium >/dev/null 2>&1; then
  echo "chromium fehlt (./dev test installiert das Debian-Paket)" >&2
  exit 1
fi
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  echo "playwright-core fehlt: (cd tests/e2e && npm install)" >&2
  exit 1
fi
node --test tests/e2e/viewer.e2e.mjs
