#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine with a private prefix in the
# build tree. Quiet, no display needed, no Mono or Gecko prompts.
#
# The prefix is a 64-bit one, booted by wine64; with Debian's wine32 beside
# it, it carries the WoW64 half (syswow64, the x86 folders and registry
# view), so the same kind of prefix runs the x86_64 build and the i686 build,
# the latter as a 32-bit installer host runs on 64-bit Windows. The loader
# follows the program: wine for a 32-bit image, wine64 otherwise.
set -eu
build_dir=${VESKIN_WINE_BUILD_DIR:-$PWD}
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != / ]; do build_dir=$(dirname "$build_dir"); done
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The machine field of a PE image's file header (014c: i386, 8664: x86_64),
# empty when the file is no PE image.
pe_machine() {  # file
  [ -f "$1" ] && [ "$(head -c 2 "$1" 2>/dev/null)" = MZ ] || return 0
  local pe
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  [ "$(od -An -c -j "$pe" -N 4 "$1" | tr -d ' ')" = 'PE\0\0' ] || return 0
  od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' '
}

wine64=$(command -v wine64 || true)
[ -n "$wine64" ] || wine64=/usr/lib/wine/wine64
wine=$wine64
if [ "$(pe_machine "${1:-}")" = 014c ]; then
  # Debian's wine32 puts its loader here; a system with a wine on PATH may not.
  wine=/usr/lib/wine/wine
  [ -x "$wine" ] || wine=$(command -v wine || echo /usr/lib/wine/wine)
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
mkdir -p "$WINEPREFIX"
# A Wine session (the wineserver and the programs it starts for itself:
# services.exe, winedevice.exe, explorer.exe, rpcss.exe and others) keeps the
# standard error of the program that began it open until the session ends,
# which is only after the last program of the prefix. A caller that reads
# that program's output to its end, as ctest does, waited for every program
# that ran beside it (a case of a few seconds took minutes). So the session
# is begun here, away from the caller's output, by a program of its own,
# and kept for a minute after its last program so that the next one finds it.
(
  flock 9
  if [ ! -f "$WINEPREFIX/.veskin-booted" ]; then
    WINEARCH=win64 "$wine64" wineboot -i >/dev/null 2>&1 9>&- || true
    "$wineserver" -w 2>/dev/null 9>&- || true
    touch "$WINEPREFIX/.veskin-booted"
  fi
  # wineserver answers 0 when it started, 2 when one already serves the
  # prefix. Nothing started here keeps the lock: the session outlives it.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine64" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$build_dir/.wineprefix.lock"
exec "$wine" "$@"
