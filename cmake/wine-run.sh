#!/usr/bin/env bash
# Runs a cross-built Windows program under wine64 with a private prefix in the
# build tree. Quiet, no display needed, no Mono or Gecko prompts.
set -eu
build_dir=${VESKIN_WINE_BUILD_DIR:-$PWD}
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != / ]; do build_dir=$(dirname "$build_dir"); done
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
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
    "$wine" wineboot -i >/dev/null 2>&1 9>&- || true
    "$wineserver" -w 2>/dev/null 9>&- || true
    touch "$WINEPREFIX/.veskin-booted"
  fi
  # wineserver answers 0 when it started, 2 when one already serves the
  # prefix. Nothing started here keeps the lock: the session outlives it.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$build_dir/.wineprefix.lock"
exec "$wine" "$@"
