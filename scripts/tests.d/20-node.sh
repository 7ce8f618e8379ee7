#!/usr/bin/env bash
# Unit tests of the front end's pure JavaScript logic (node --test, no packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v node >/dev/null 2>&1; then
  echo "node fehlt (./dev test installiert nodejs)" >&2
  exit 1
fi
# Files are listed by the shell: newer Node versions read the arguments as
# glob patterns and no longer search a bare folder.
node --test tests/web/*.test.mjs
