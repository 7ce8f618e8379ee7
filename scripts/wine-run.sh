#!/usr/bin/env bash
# Runs a Windows program under Wine: CTest's emulator for the cross-built
# tests, and the way the Windows test step starts programs.
#   scripts/wine-run.sh PROGRAM.exe ARGS...
# WINEPREFIX names the Wine prefix of the run (scripts/tests.d/50-windows.sh
# makes one per run and ends it with wineserver -k); without it Wine's default
# prefix in the home folder is used.
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko download prompts, no menu entries on the build machine, and
# no hand-over of addresses to the build machine's browser.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=d;mshtml=d;winemenubuilder.exe=d;winebrowser.exe=d}
# Wine reads the Unix command line and environment in the locale's character set.
case "${LC_ALL:-${LANG:-}}" in
  *UTF-8* | *utf8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
exec /usr/lib/wine/wine64 "$@"
