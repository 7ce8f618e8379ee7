#!/usr/bin/env bash
# Compiles every source of src/ except the _linux files with the MinGW cross
# compiler (syntax only, C++20), so the whole program is known to compile for
# Windows. The third-party headers are Debian's: a scratch folder links just
# those into the include path, since /usr/include as a whole would put glibc's
# headers in front of MinGW's.
#   scripts/mingw-check.sh [--part K/N] [generated webfiles.cpp]
# With --part the sorted file list is dealt round-robin into N parts and only
# part K (1..N) is checked, so a test runner can check the parts side by side.
set -uo pipefail
cd "$(dirname "$0")/.."
CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "$CXX fehlt (./dev test installiert g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
for h in httplib.h nlohmann re2 spng.h libdeflate.h archive.h archive_entry.h zlib.h zconf.h \
         openssl jpeglib.h jmorecfg.h jerror.h gif_lib.h; do
  [ -e "/usr/include/$h" ] && ln -s "/usr/include/$h" "$inc/$h"
done
# Architecture-specific configuration headers of OpenSSL and libjpeg.
mkdir -p "$inc/arch"
for h in openssl jconfig.h; do
  [ -e "/usr/include/x86_64-linux-gnu/$h" ] && ln -s "/usr/include/x86_64-linux-gnu/$h" "$inc/arch/$h"
done

part=1 parts=1
if [ "${1:-}" = "--part" ]; then
  part=${2%/*} parts=${2#*/}
  shift 2
fi
mapfile -t all < <(find src -name '*.cpp' ! -name '*_linux.cpp' | sort)
[ $# -gt 0 ] && [ -f "$1" ] && all+=("$1")
srcs=()
for i in "${!all[@]}"; do
  [ $((i % parts + 1)) -eq "$part" ] && srcs+=("${all[$i]}")
done

FLAGS=(-std=c++20 -Wall -Wextra -Wno-unused-parameter -D_WIN32_WINNT=0x0A00 -DCPPHTTPLIB_OPENSSL_SUPPORT
       -Isrc -isystem "$inc" -isystem "$inc/arch")
# The HTTP library and the JSON header make up most of the parsing time of a
# source; they are parsed once into a precompiled header that every check uses.
printf '#include "platform/fspath_guard.h"\n#include <httplib.h>\n#include <nlohmann/json.hpp>\n' >"$inc/pch.h"
if ! "$CXX" "${FLAGS[@]}" -x c++-header "$inc/pch.h" -o "$inc/pch.h.gch"; then
  echo "MinGW: die vorübersetzten Kopfdateien lassen sich nicht bauen" >&2
  exit 1
fi

# libjpeg's own `boolean` clashes with the one of <windows.h>, which the HTTP
# library pulls in; the image decoders never see <windows.h> and are checked
# without the precompiled header.
check() {
  if grep -q 'jpeglib.h' "$1"; then
    "$CXX" "${FLAGS[@]}" -fsyntax-only -include src/platform/fspath_guard.h "$1" 2>&1
  else
    "$CXX" "${FLAGS[@]}" -fsyntax-only -Winvalid-pch -include "$inc/pch.h" "$1" 2>&1
  fi
}
FLAGS_LINE=$(printf '%q ' "${FLAGS[@]}")
export -f check
export CXX inc FLAGS_LINE
failed=0
out=$(printf '%s\n' "${srcs[@]}" | xargs -P "${JOBS:-2}" -I{} bash -c 'eval "FLAGS=($FLAGS_LINE)"; o=$(check "{}"); if [ -n "$o" ]; then echo "== {}"; echo "$o"; fi')
if [ -n "$out" ]; then
  echo "$out"
  failed=1
fi
n=${#srcs[@]}
if [ $failed -eq 0 ]; then
  echo "MinGW: $n Quelldateien ohne Fehler und Warnungen"
else
  echo "MinGW: Fehler oder Warnungen (siehe oben) in $(echo "$out" | grep -c '^== ') von $n Quelldateien"
fi
exit $failed
