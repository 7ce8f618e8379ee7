#!/usr/bin/env bash
# The Windows tests, run by ./dev windows-test after the build (and so by
# ./dev test): the programs' PE headers, the cross-built C++ suite under Wine
# through CTest, and the black-box checks of VESK-Studio.exe and installer.exe
# under Wine (tests/windows/*.test.mjs).
#   BUILD_WIN=build-windows BUILD=build scripts/windows-test.sh
# One Wine prefix per run, in a temporary folder, ended with wineserver -k.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_WIN=${BUILD_WIN:-$ROOT/build-windows}
JOBS=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0

# A GUI-subsystem program (no console window) importing only Windows' own DLLs.
check_pe() {
  local exe=$1 dump dll bad=0
  dump=$(x86_64-w64-mingw32-objdump -p "$exe") || return 1
  if ! grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$dump"; then
    echo "$exe: kein GUI-Programm (Subsystem 2 erwartet)"
    bad=1
  fi
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | advapi32.dll | ws2_32.dll | crypt32.dll | shell32.dll | ole32.dll | \
      bcrypt.dll | msvcrt.dll | gdi32.dll | shlwapi.dll | userenv.dll | secur32.dll | ntdll.dll) ;;
      *) echo "$exe: importiert $dll, keine Windows-System-DLL"; bad=1 ;;
    esac
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
  [ $bad -eq 0 ] && echo "$(basename "$exe"): GUI-Programm, nur System-DLLs ($(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr '\n' ' '))"
  return $bad
}
for exe in "$BUILD_WIN/VESK-Studio.exe" "$BUILD_WIN/installer.exe"; do
  check_pe "$exe" || status=1
done

# One Wine prefix for the whole run, thrown away at the end.
WINE_TMP=$(mktemp -d "${TMPDIR:-/tmp}/vesk-wine.XXXXXX")
export WINEPREFIX=$WINE_TMP/prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d;winebrowser.exe=d"
XVFB_PID=
finish() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WINE_TMP"
}
trap finish EXIT
# One virtual display for every Wine process of the run: Wine's desktop is
# made by the first program that shows a window and serves all later ones, so
# the message boxes of the setup and uninstall checks appear only when every
# program had the display from the start.
exec 8>"$WINE_TMP/display"
Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp >"$WINE_TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 8>&-
for _ in $(seq 100); do
  [ -s "$WINE_TMP/display" ] && break
  sleep 0.1
done
if [ ! -s "$WINE_TMP/display" ]; then
  echo "Xvfb startet nicht:"
  cat "$WINE_TMP/xvfb.log"
  exit 1
fi
export DISPLAY=":$(head -n1 "$WINE_TMP/display")"
began=$SECONDS
if ! wineboot -i >"$WINE_TMP/wineboot.log" 2>&1; then
  cat "$WINE_TMP/wineboot.log"
  exit 1
fi
echo "== Wine-Präfix: $((SECONDS - began)) s"

began=$SECONDS
(cd "$BUILD_WIN" && ctest --output-on-failure -j "$JOBS") || status=1
echo "== CTest unter Wine: $((SECONDS - began)) s"

began=$SECONDS
BUILD_WIN="$BUILD_WIN" BUILD="${BUILD:-$ROOT/build}" node --test tests/windows/*.test.mjs || status=1
echo "== Windows-Programme unter Wine: $((SECONDS - began)) s"
exit $status
