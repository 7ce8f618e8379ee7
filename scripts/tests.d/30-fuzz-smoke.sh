#!/usr/bin/env bash
# Runs each fuzz target for a few seconds when clang with libFuzzer is there.
set -uo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ fehlt: Fuzz-Kurztest übersprungen"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "clang++ ohne libFuzzer: Fuzz-Kurztest übersprungen"
  exit 0
fi
FUZZ_BUILD="${BUILD:-build}-fuzz" scripts/fuzz.sh 5
