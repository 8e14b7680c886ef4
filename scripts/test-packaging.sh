#!/usr/bin/env bash
# The packaging stage, run by scripts/test.sh after the suites (and alone):
# what a host project or an installer vendor gets from Veskin.
#   install  - cmake --install of the POSIX, win64 and win32 builds into
#              scratch prefixes, with every file a user needs in place
#   consumer - tests/consumer (a C worker, a host that links the bridge and a
#              host that loads it by name) built against the installed POSIX
#              tree with find_package, against the unpacked .tar.gz with
#              pkg-config, and with add_subdirectory of the source tree;
#              each runs one workflow. For win64 and win32 the same project
#              is cross-built against the installed Windows tree and run
#              under Wine (wine64; wine for the i686 programs).
#   archives - cpack: .tar.gz and .deb (POSIX), .zip (win64, win32), each
#              holding library, headers, worker, host, README and licences;
#              the .deb unpacked with dpkg -x into a scratch root, whose
#              veskin-host answers --version and runs one demo install
#   as installed - veskin-host of the install tree, the .tar.gz and the .deb
#              run as they are (the common files at their default place, no
#              worker copied): install, list and uninstall of a sample
#   versions - the POSIX reader of version resources on the cross-built
#              Veskin.dll, Draxel.dll and veskin-host.exe (both architectures)
# Build trees: $VESKIN_BUILD_DIR/{posix,win64,win32} (configured and built
# here when missing), scratch output in $VESKIN_BUILD_DIR/packaging.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKIN_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
out=$build/packaging
failed=()

"$root/scripts/install-deps.sh" || exit 1

fail() {  # what failed
  echo "FAILED: $*"
  failed+=("$*")
}

# Configures a build tree like scripts/test.sh when it has none, then brings
# it up to date.
# The same debug information as scripts/test.sh's trees: -g1 for POSIX,
# none for Windows.
debug_flags_for() {  # tree name; sets the array debug_flags
  local level=-g1
  case $1 in win*) level=-g0 ;; esac
  debug_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $level -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $level -DNDEBUG")
}

ensure_build() {  # name, extra cmake arguments...
  local name=$1
  local debug_flags
  shift
  debug_flags_for "$name"
  if [ ! -f "$build/$name/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${debug_flags[@]}" "$@" >"$out/$name.configure.log" 2>&1 ||
      { cat "$out/$name.configure.log"; return 1; }
  fi
  cmake --build "$build/$name" -j "$jobs" >"$out/$name.build.log" 2>&1 || { tail -40 "$out/$name.build.log"; return 1; }
}

# Every file of the list exists under the folder (symbolic links count).
expect_files() {  # label, folder, relative paths...
  local label=$1 folder=$2 missing=()
  shift 2
  for f in "$@"; do
    [ -e "$folder/$f" ] || [ -L "$folder/$f" ] || missing+=("$f")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    fail "$label lacks: ${missing[*]}"
    return 1
  fi
  echo "    $label: all ${#@} files in place"
}

# A private set of known folders (as the demo uses), with the worker in
# the folder the bridge loads it from.
scratch_root() {  # folder, worker library file
  local dir=$1 worker=$2
  rm -rf "$dir"
  # Folders that nobody but root and this user may change, whatever the
  # umask: the bridge loads the worker and the worker keeps its records
  # only in such folders.
  umask 022
  export VESKIN_COMMON_FILES_DIR="$dir/common-files"
  export VESKIN_PROGRAM_FILES_DIR="$dir/program-files"
  export VESKIN_PROGRAM_DATA_DIR="$dir/program-data"
  export TMPDIR="$dir/tmp"
  export XDG_CONFIG_HOME="$dir/config"
  mkdir -p "$VESKIN_PROGRAM_FILES_DIR" "$VESKIN_PROGRAM_DATA_DIR" "$TMPDIR" "$XDG_CONFIG_HOME"
  local orlith="$VESKIN_COMMON_FILES_DIR/Corvane/Corvane Desktop Common/Orlith"
  mkdir -p "$orlith"
  cp "$worker" "$orlith/"
}

# A description of the small sample product, with its payload.
sample_product() {  # folder
  local dir=$1 payload="$1/sample-1.0"
  mkdir -p "$payload/share"
  printf 'The sample product.\n' >"$payload/share/README"
  printf 'data\n' >"$payload/share/data.txt"
  cat >"$dir/sample.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<DriverInfo>
  <RequestInfo/>
  <Product><Name>Sample</Name><Version>1.0</Version><Payload>$payload</Payload></Product>
</DriverInfo>
XML
}

# An installed tree's veskin-host as it is: no worker copied anywhere and
# the common files at their default place, so that the host names the
# worker installed with it (lib/veskin/). Install, list and uninstall.
installed_as_is() {  # name, label, tree (holding bin/ and lib/)
  local label=$2 tree=$3 dir="$out/as-is-$1"
  local standard="/opt/common/Corvane/Corvane Desktop Common/Orlith/libDraxel.so"
  if [ -e "$standard" ]; then
    echo "    [$label] skipped: this machine has a worker at $standard, which the host loads first"
    return
  fi
  (
    rm -rf "$dir"
    umask 022
    unset VESKIN_COMMON_FILES_DIR VESKIN_WORKER_LIBRARY
    export VESKIN_PROGRAM_FILES_DIR="$dir/program-files"
    export VESKIN_PROGRAM_DATA_DIR="$dir/program-data"
    export TMPDIR="$dir/tmp"
    export XDG_CONFIG_HOME="$dir/config"
    mkdir -p "$VESKIN_PROGRAM_FILES_DIR" "$VESKIN_PROGRAM_DATA_DIR" "$TMPDIR" "$XDG_CONFIG_HOME" "$dir/products"
    sample_product "$dir/products"
    host="$tree/bin/veskin-host"
    target="$VESKIN_PROGRAM_FILES_DIR/Corvane/Sample"
    echo "    \$ veskin-host install --product sample.xml --install-dir $target ($label, as installed)"
    "$host" install --product "$dir/products/sample.xml" --install-dir "$target" >"$dir.install.txt" 2>&1 || {
      cat "$dir.install.txt"
      exit 1
    }
    [ -f "$target/share/README" ] && [ -f "$target/share/data.txt" ] || { echo "    the product's files are missing"; exit 1; }
    "$host" list >"$dir.list.txt" 2>&1 && grep -q "^Sample 1.0 $target\$" "$dir.list.txt" || { cat "$dir.list.txt"; exit 1; }
    sed -e 's/^/      /' "$dir.list.txt"
    "$host" uninstall --product Sample >"$dir.uninstall.txt" 2>&1 && [ ! -e "$target/share/README" ] ||
      { cat "$dir.uninstall.txt"; exit 1; }
    echo "      installed, listed and uninstalled"
  ) || fail "veskin-host of the $label, as installed: install, list, uninstall"
}

# Builds tests/consumer in one way and runs both of its hosts.
consumer_posix() {  # label, bridge library for the loading host, cmake arguments...
  local label=$1 bridge=$2
  shift 2
  local dir="$out/consumer-$label"
  rm -rf "$dir"
  echo "==> [consumer, $label] configure, build, run"
  if ! cmake -S "$root/tests/consumer" -B "$dir/build" -G Ninja "$@" >"$dir.log" 2>&1 ||
     ! cmake --build "$dir/build" -j "$jobs" >>"$dir.log" 2>&1; then
    cat "$dir.log"
    fail "consumer ($label): build"
    return
  fi
  (
    scratch_root "$dir/root" "$dir/build/libDraxel.so"
    "$dir/build/consumer_host" "$VESKIN_PROGRAM_FILES_DIR/linked" &&
      "$dir/build/consumer_loader" "$bridge" "$VESKIN_PROGRAM_FILES_DIR/loaded"
  ) | sed -e 's/^/    /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "consumer ($label): workflow"
}

# The library, headers, worker, host, README and licences of an archive's tree.
posix_tree_files=(lib/libveskin.so.4.4.1 lib/libveskin.so.4 lib/libveskin.so lib/veskin/libDraxel.so bin/veskin-host
  include/veskin/veskin.h include/veskin/worker.h include/veskin/common.h
  lib/cmake/Veskin/VeskinConfig.cmake lib/cmake/Veskin/VeskinConfigVersion.cmake lib/cmake/Veskin/VeskinTargets.cmake
  lib/pkgconfig/veskin.pc share/doc/Veskin/README.md share/doc/Veskin/licences/pugixml.txt
  share/doc/Veskin/licences/CLI11.txt)
windows_tree_files=(bin/Veskin.dll bin/Draxel.dll bin/veskin-host.exe lib/libVeskin.dll.a
  include/veskin/veskin.h include/veskin/worker.h include/veskin/common.h
  lib/cmake/Veskin/VeskinConfig.cmake lib/cmake/Veskin/VeskinConfigVersion.cmake lib/cmake/Veskin/VeskinTargets.cmake
  lib/pkgconfig/veskin.pc share/doc/Veskin/README.md share/doc/Veskin/licences/CLI11.txt
  share/doc/Veskin/licences/mingw-w64-runtime.txt share/doc/Veskin/licences/gcc-runtime.txt)

rm -rf "$out"
mkdir -p "$out"

echo "==> [packaging] builds"
ensure_build posix -DVESKIN_BUILD_TESTS=ON || fail "posix build"
ensure_build win64 -DVESKIN_BUILD_TESTS=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" || fail "win64 build"
ensure_build win32 -DVESKIN_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" || fail "win32 build"
[ ${#failed[@]} -eq 0 ] || { echo "FAILED: ${failed[*]}"; exit 1; }

echo "==> [install] cmake --install into scratch prefixes"
for name in posix win64 win32; do
  cmake --install "$build/$name" --prefix "$out/install-$name" >"$out/install-$name.log" 2>&1 ||
    { cat "$out/install-$name.log"; fail "install ($name)"; }
done
expect_files "installed POSIX tree" "$out/install-posix" "${posix_tree_files[@]}"
for name in win64 win32; do expect_files "installed $name tree" "$out/install-$name" "${windows_tree_files[@]}"; done
soname=$(readelf -d "$out/install-posix/lib/libveskin.so.4.4.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libveskin.so.4 ] || fail "installed library's soname is '$soname', not libveskin.so.4"

echo "==> [archives] cpack"
(cd "$build/posix" && cpack -B "$out/archives" >"$out/cpack-posix.log" 2>&1) || { cat "$out/cpack-posix.log"; fail "cpack (posix)"; }
for name in win64 win32; do
  (cd "$build/$name" && cpack -B "$out/archives" >"$out/cpack-$name.log" 2>&1) || { cat "$out/cpack-$name.log"; fail "cpack ($name)"; }
done
tarball=$(ls "$out"/archives/veskin-*-Linux-*.tar.gz 2>/dev/null | head -1)
deb=$(ls "$out"/archives/veskin_*.deb 2>/dev/null | head -1)
for name in win64 win32; do
  zip=$(ls "$out"/archives/veskin-*-$name.zip 2>/dev/null | head -1)
  if [ -z "$zip" ]; then
    fail "no .zip for $name"
    continue
  fi
  mkdir -p "$out/unpacked-$name"
  (cd "$out/unpacked-$name" && cmake -E tar xf "$zip") || fail "unpacking $zip"
  expect_files "$(basename "$zip")" "$out/unpacked-$name/$(basename "$zip" .zip)" "${windows_tree_files[@]}"
done
if [ -n "$tarball" ]; then
  # Unpacked where a user may put it: in a folder whose name holds a space.
  mkdir -p "$out/unpacked tgz"
  tar -xzf "$tarball" -C "$out/unpacked tgz" || fail "unpacking $tarball"
  tgz_tree="$out/unpacked tgz/$(basename "$tarball" .tar.gz)"
  expect_files "$(basename "$tarball")" "$tgz_tree" "${posix_tree_files[@]}"
else
  fail "no .tar.gz"
fi

if [ -n "$deb" ]; then
  debroot="$out/deb-root"
  dpkg -x "$deb" "$debroot" || fail "dpkg -x $deb"
  expect_files "$(basename "$deb") (dpkg -x)" "$debroot/usr" "${posix_tree_files[@]}"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "    Depends: $depends"
  case "$depends" in *libpugixml*) ;; *) fail ".deb does not depend on the pugixml runtime: $depends" ;; esac
  host="$debroot/usr/bin/veskin-host"
  # --version where the host has it, else --help.
  if "$host" --help 2>&1 | grep -q -- --version; then flag=--version; else flag=--help; fi
  echo "    \$ veskin-host $flag (from the unpacked .deb)"
  "$host" "$flag" >"$out/deb-host-$flag.txt" 2>&1 || fail "veskin-host $flag from the .deb"
  sed -e 's/^/      /' "$out/deb-host-$flag.txt" | head -5
  (
    scratch_root "$out/deb-demo" "$debroot/usr/lib/veskin/libDraxel.so"
    mkdir -p "$out/deb-demo/products"
    sample_product "$out/deb-demo/products"
    target="$VESKIN_PROGRAM_FILES_DIR/Corvane/Sample"
    echo "    \$ veskin-host install --product sample.xml --install-dir $target (from the unpacked .deb)"
    "$host" install --product "$out/deb-demo/products/sample.xml" --install-dir "$target" >"$out/deb-demo.txt" 2>&1
    status=$?
    sed -e 's/^/      /' "$out/deb-demo.txt" | grep -v '^ *$' | tail -4
    [ "$status" -eq 0 ] && [ -f "$target/share/README" ] && [ -f "$target/share/data.txt" ]
  ) || fail "demo install with veskin-host from the .deb"
else
  fail "no .deb"
fi

echo "==> [as installed] each POSIX tree's veskin-host with nothing set up but scratch data folders"
installed_as_is install "cmake --install tree" "$out/install-posix"
[ -n "${tgz_tree:-}" ] && installed_as_is tgz ".tar.gz" "$tgz_tree"
[ -n "$deb" ] && installed_as_is deb ".deb (dpkg -x)" "$debroot/usr"

# The consumer project: find_package against the installed tree, pkg-config
# against the unpacked .tar.gz (a prefix it was not built for), and
# add_subdirectory of the source tree.
consumer_posix find_package "$out/install-posix/lib/libveskin.so.4" -DCMAKE_PREFIX_PATH="$out/install-posix"
if [ -n "${tgz_tree:-}" ]; then
  # veskin.pc alone, as on a machine that has the runtime libraries the
  # .deb depends on but none of their development files: PKG_CONFIG_LIBDIR
  # hides the system's own .pc files.
  PKG_CONFIG_PATH="$tgz_tree/lib/pkgconfig" PKG_CONFIG_LIBDIR="$out/no-system-pkgconfig" \
    consumer_posix pkg-config "$tgz_tree/lib/libveskin.so.4" -DCONSUMER_WITH_PKG_CONFIG=ON
fi
consumer_posix add_subdirectory "$out/consumer-add_subdirectory/build/veskin/src/libveskin.so.4" \
  -DCONSUMER_VESKIN_SOURCE="$root" -DCMAKE_BUILD_TYPE=Release

# Cross-builds tests/consumer against the installed Windows tree of name and
# runs both of its hosts under Wine, in a prefix of its own (booted on first
# use), so that its common files folder holds this worker only. The prefix is
# a 64-bit one (cmake/wine-run.sh): a 32-bit bridge there finds its worker
# under "Program Files (x86)", as on 64-bit Windows.
consumer_windows() {  # name, toolchain file, program files folder of the prefix
  local name=$1 toolchain=$2 program_files=$3
  local wdir="$out/consumer-$name"
  echo "==> [consumer, $name] cross-built against the installed Windows tree, run under Wine"
  if ! cmake -S "$root/tests/consumer" -B "$wdir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
       -DVeskin_DIR="$out/install-$name/lib/cmake/Veskin" >"$wdir.log" 2>&1 ||
     ! cmake --build "$wdir" -j "$jobs" >>"$wdir.log" 2>&1; then
    cat "$wdir.log"
    fail "consumer ($name): build"
    return
  fi
  (
    export VESKIN_WINE_BUILD_DIR="$wdir"
    wine="$root/cmake/wine-run.sh"
    "$wine" "$wdir/consumer_host.exe" >/dev/null 2>&1  # boots the prefix; no arguments: usage only
    orlith="$wdir/wineprefix/drive_c/$program_files/Common Files/Corvane/Corvane Desktop Common/Orlith"
    mkdir -p "$orlith" && cp "$wdir/Draxel.dll" "$orlith/" &&
      "$wine" "$wdir/consumer_host.exe" 'C:\veskin-consumer\linked' &&
      "$wine" "$wdir/consumer_loader.exe" "Z:$(echo "$out/install-$name/bin/Veskin.dll" | tr / '\\')" 'C:\veskin-consumer\loaded'
  ) 2>&1 | tr -d '\r' | sed -e 's/^/    /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "consumer ($name): workflow under Wine"
}

consumer_windows win64 "$root/cmake/toolchain-mingw64.cmake" "Program Files"
consumer_windows win32 "$root/cmake/toolchain-mingw32.cmake" "Program Files (x86)"

echo "==> [versions] the POSIX reader on the cross-built Windows binaries"
binaries=""
for name in win64 win32; do
  for f in Veskin.dll Draxel.dll veskin-host.exe; do binaries="$binaries${binaries:+:}$out/install-$name/bin/$f"; done
done
VESKIN_WINDOWS_BINARIES="$binaries" "$build/posix/tests/utils_tests" --gtest_filter='WindowsVersionResource.*' \
  >"$out/versions.log" 2>&1 || { cat "$out/versions.log"; fail "version resources read on POSIX"; }
grep -E '^\[  (PASSED|SKIPPED)' "$out/versions.log" | sed -e 's/^/    /'

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "Packaging: every check passed."
