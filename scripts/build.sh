#!/usr/bin/env bash
# Builds the library for every platform: build/release/posix/src/libveskin.so,
# build/release/win64/src/Veskin.dll and build/release/win32/src/Veskin.dll.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKIN_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build/release/posix" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKIN_BUILD_TESTS=OFF
cmake --build "$build/release/posix"
for arch in win64:mingw64 win32:mingw32; do
  cmake -S "$root" -B "$build/release/${arch%%:*}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKIN_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-${arch##*:}.cmake"
  cmake --build "$build/release/${arch%%:*}"
done
ls -l "$build"/release/posix/src/libveskin.so "$build"/release/win64/src/Veskin.dll "$build"/release/win32/src/Veskin.dll
