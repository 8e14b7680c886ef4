#!/usr/bin/env bash
# Builds Veskin for every platform and runs every test suite:
#   posix  - the native shared library; suites run with ctest
#   win64  - the x86_64 DLL cross-built with mingw-w64; suites run under wine64
#   win32  - the i686 DLL, the same suites under 32-bit Wine (a WoW64
#          prefix of its own, build/win32/wineprefix)
#   packaging - scripts/test-packaging.sh: install trees, a consumer project,
#          the release archives
# Exits non-zero when any build or suite fails. Build trees go to ./build
# (or $VESKIN_BUILD_DIR).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKIN_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh" || exit 1

failed=()
stage_times=()

# Runs a stage (a command) and notes its wall time for the summary.
timed() {  # label, command...
  local label=$1 start=$SECONDS rc
  shift
  "$@"
  rc=$?
  stage_times+=("$(printf '  %-14s %6d s%s' "$label" $((SECONDS - start)) "$([ $rc -eq 0 ] || echo '  (failed)')")")
  return $rc
}

# Debug information of the test trees: line tables and function names are
# all a report of the POSIX trees needs (-g1; the whole of -g made every
# build a third slower on two CPUs). The Windows trees get none: nothing
# under Wine reads it, and mingw-w64's link-time optimiser stops with an
# internal error on the reduced form (force_decl_die).
debug_flags_for() {  # tree name; sets the array debug_flags
  local level=-g1
  case $1 in win*) level=-g0 ;; esac
  debug_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $level -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $level -DNDEBUG")
}

configure_and_build() {  # name, extra cmake arguments...
  local name=$1 debug_flags
  shift
  debug_flags_for "$name"
  echo "==> [$name] configure and build"
  cmake -S "$root" -B "$build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKIN_BUILD_TESTS=ON "${debug_flags[@]}" "$@" >"$build/$name.configure.log" 2>&1 ||
    { cat "$build/$name.configure.log"; return 1; }
  cmake --build "$build/$name" -j "$jobs" || return 1
}

# The whole record of the run (every case's output, passed or not) stays in
# <tree>.ctest.log.
run_tests() {  # name
  echo "==> [$1] tests"
  (cd "$build/$1" && ctest --output-on-failure -j "$jobs" --timeout 600 --output-log "$build/$1.ctest.log" \
    --output-junit "$build/$1.junit.xml")
}

# The record of each failed case in a ctest run (command, output, time,
# reason) from the run's LastTest.log; a skipped case counts as passed there
# ("Test Pass Reason").
print_failed_records() {  # LastTest.log
  awk '/^[0-9]+\/[0-9]+ Testing: / { block = ""; keep = 1; passed = 0 }
       keep { block = block $0 "\n" }
       /^Test Pass/ { passed = 1 }
       /^"[^"]*" time elapsed:/ { if (keep && !passed) printf "%s", block; keep = 0 }' "$1"
}

# Under Wine a test program now and then dies before its first line on a
# loaded machine (the run shows no output at all). The failed cases run
# once more on their own, named; a case that fails again fails the stage.
# The first run's record is kept aside (<tree>.first-run.log), and what it
# says of the failed cases is printed before they run again.
run_wine_tests() {  # name
  # The Wine prefix is made, and its session begun (cmake/wine-run.sh), before
  # the suites are listed and run: the first making takes a minute or more
  # on a loaded machine, longer than a listing may take, and the cases that
  # started beside it waited for it.
  echo "==> [$1] Wine prefix and session"
  (cd "$build/$1" && "$root/cmake/wine-run.sh" cmd /c exit </dev/null) ||
    { echo "the Wine prefix of $1 could not be made"; return 1; }
  run_tests "$1" && return 0
  local first="$build/$1.first-run.log"
  cp "$build/$1/Testing/Temporary/LastTest.log" "$first"
  echo "==> [$1] what the first run recorded of its failed cases (all of it in $first):"
  print_failed_records "$first"
  echo "==> [$1] the failed cases once more, one at a time"
  (cd "$build/$1" && ctest --rerun-failed --output-on-failure -j 1 --timeout 600 --output-log "$build/$1.rerun.log")
}

# The summary's count of a tree's cases, read from its first run's JUnit
# file. When the stage passed, every case that did not pass at first passed
# on its rerun.
counts=()
note_count() {  # name, label
  local file="$build/$1.junit.xml" tests skipped disabled
  attribute() { sed -n "s/^[[:space:]]*$1=\"\([0-9]*\)\".*/\1/p" "$file" 2>/dev/null | head -1; }
  tests=$(attribute tests)
  skipped=$(attribute skipped)
  disabled=$(attribute disabled)
  [ -n "$tests" ] || return 0
  counts+=("$2: $((tests - ${skipped:-0} - ${disabled:-0})) passed, ${skipped:-0} skipped")
}

mkdir -p "$build"

if timed "posix build" configure_and_build posix; then
  timed "posix tests" run_tests posix && note_count posix posix || failed+=("posix tests")
else
  failed+=("posix build")
fi

win32_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake")
win32_built=
if timed "win64 build" configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake"; then
  # The Wine suites mostly wait (for Wine's own processes, for children,
  # for files); the i686 tree builds meanwhile, its output kept for after.
  (configure_and_build win32 "${win32_args[@]}" >"$build/win32.build.log" 2>&1) &
  win32_job=$!
  timed "win64 tests" run_wine_tests win64 && note_count win64 "win64 (x86_64, wine64)" || failed+=("win64 tests (wine)")
  timed "win32 build" wait "$win32_job" && win32_built=yes
  cat "$build/win32.build.log"
else
  failed+=("win64 build")
  timed "win32 build" configure_and_build win32 "${win32_args[@]}" && win32_built=yes
fi

if [ -n "$win32_built" ]; then
  timed "win32 tests" run_wine_tests win32 && note_count win32 "win32 (i686, wine)" || failed+=("win32 tests (wine)")
else
  failed+=("win32 build")
fi

# Install trees, the consumer project, the release archives.
if [ -x "$root/scripts/test-packaging.sh" ]; then
  VESKIN_BUILD_DIR="$build" timed "packaging" "$root/scripts/test-packaging.sh" || failed+=("packaging")
fi

# Sanitizer builds and fuzz smoke runs (POSIX).
if [ -x "$root/scripts/test-hardening.sh" ]; then
  VESKIN_BUILD_DIR="$build" timed "hardening" "$root/scripts/test-hardening.sh" || failed+=("hardening")
fi

echo "Stage times (wall clock):"
printf '%s\n' "${stage_times[@]}"
printf '  %-14s %6d s\n' "in all" "$SECONDS"

if [ ${#counts[@]} -ne 0 ]; then
  echo "Test cases:"
  printf '  %s\n' "${counts[@]}"
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All builds and test suites passed."
