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

configure_and_build() {  # name, extra cmake arguments...
  local name=$1
  shift
  echo "==> [$name] configure and build"
  cmake -S "$root" -B "$build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKIN_BUILD_TESTS=ON "$@" >"$build/$name.configure.log" 2>&1 ||
    { cat "$build/$name.configure.log"; return 1; }
  cmake --build "$build/$name" -j "$jobs" || return 1
}

run_tests() {  # name
  echo "==> [$1] tests"
  (cd "$build/$1" && ctest --output-on-failure -j "$jobs" --timeout 600 --output-junit "$build/$1.junit.xml")
}

# Under Wine a test program now and then dies before its first line on a
# loaded machine (the run shows no output at all). The failed cases run
# once more on their own, named; a case that fails again fails the stage.
run_wine_tests() {  # name
  run_tests "$1" && return 0
  echo "==> [$1] the failed cases once more, one at a time"
  (cd "$build/$1" && ctest --rerun-failed --output-on-failure -j 1 --timeout 600)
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

if configure_and_build posix; then
  run_tests posix && note_count posix posix || failed+=("posix tests")
else
  failed+=("posix build")
fi

if configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake"; then
  run_wine_tests win64 && note_count win64 "win64 (x86_64, wine64)" || failed+=("win64 tests (wine)")
else
  failed+=("win64 build")
fi

if configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake"; then
  run_wine_tests win32 && note_count win32 "win32 (i686, wine)" || failed+=("win32 tests (wine)")
else
  failed+=("win32 build")
fi

# Install trees, the consumer project, the release archives.
if [ -x "$root/scripts/test-packaging.sh" ]; then
  VESKIN_BUILD_DIR="$build" "$root/scripts/test-packaging.sh" || failed+=("packaging")
fi

# Sanitizer builds and fuzz smoke runs (POSIX).
if [ -x "$root/scripts/test-hardening.sh" ]; then
  VESKIN_BUILD_DIR="$build" "$root/scripts/test-hardening.sh" || failed+=("hardening")
fi

if [ ${#counts[@]} -ne 0 ]; then
  echo "Test cases:"
  printf '  %s\n' "${counts[@]}"
fi
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All builds and test suites passed."
