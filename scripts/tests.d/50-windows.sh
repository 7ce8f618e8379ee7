#!/usr/bin/env bash
# The Windows build and its tests under Wine (./dev windows-test): the
# third-party libraries come from the machine's shared cache once built.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec ./dev windows-test
