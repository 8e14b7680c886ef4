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
if [ ! -f "$WINEPREFIX/.veskin-booted" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.veskin-booted" ]; then
      "$wine" wineboot -i >/dev/null 2>&1 || true
      wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
      "$wineserver" -w 2>/dev/null || true
      touch "$WINEPREFIX/.veskin-booted"
    fi
  ) 9>"$build_dir/.wineprefix.lock"
fi
exec "$wine" "$@"
