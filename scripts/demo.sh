#!/usr/bin/env bash
# The main job: builds Veskin (POSIX, release), the sample worker and the
# host front end, makes a private install root under the build tree, places
# the worker where the bridge loads it from, generates a small sample product
# and runs a whole workflow through veskin-host: install with its progress
# bar, the summary, the installed products, an update refused with its
# reason, the update check, launch, an uninstall blocked by the running
# product (with the programs to close) and its retry; then shows where
# Install.log and Summary.htm are and the last records of the log. It
# prints the host's path and the variables it sets first, so that every
# step it shows can be repeated by hand.
#
# Nothing is written outside the build tree: the known folders of the
# library (VESKIN_COMMON_FILES_DIR, VESKIN_PROGRAM_FILES_DIR,
# VESKIN_PROGRAM_DATA_DIR), the temporary folder and the per-user settings
# all point into build/demo/root. (The one thing the system keeps elsewhere
# is the cross-process lock of Install.log, a shared-memory object in
# /dev/shm, as every process that logs to an Install.log shares it.)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKIN_BUILD_DIR:-$root/build}/demo
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh"

mkdir -p "$build"
echo "==> Building (POSIX, release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKIN_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }
host="$build/tools/veskin-host"

demo="$build/root"
rm -rf "$demo"
# The bridge loads the worker, and the worker keeps its records, only in
# folders that nobody but root and this user may change: whatever the
# user's umask, the private root is made so.
umask 022
export VESKIN_COMMON_FILES_DIR="$demo/common-files"
export VESKIN_PROGRAM_FILES_DIR="$demo/program-files"
export VESKIN_PROGRAM_DATA_DIR="$demo/program-data"
export TMPDIR="$demo/tmp"
export XDG_CONFIG_HOME="$demo/config"
mkdir -p "$VESKIN_COMMON_FILES_DIR" "$VESKIN_PROGRAM_FILES_DIR" "$VESKIN_PROGRAM_DATA_DIR" "$TMPDIR" "$XDG_CONFIG_HOME"

# The bridge loads its worker from <common files>/Corvane/Corvane Desktop Common/Orlith.
worker_dir="$VESKIN_COMMON_FILES_DIR/Corvane/Corvane Desktop Common/Orlith"
mkdir -p "$worker_dir"
cp "$build/worker/libDraxel.so" "$worker_dir/"

# Every step below can be repeated by hand: in a shell with these lines
# (the same variables, and veskin-host as the one built here), each
# "$ veskin-host ..." line runs as shown.
echo "==> To repeat a step by hand, first run these lines in your shell:"
for name in VESKIN_COMMON_FILES_DIR VESKIN_PROGRAM_FILES_DIR VESKIN_PROGRAM_DATA_DIR TMPDIR XDG_CONFIG_HOME; do
  printf '    export %s=%q\n' "$name" "${!name}"
done
printf '    umask 022\n'
printf '    alias veskin-host=%q\n' "$host"
echo "    (veskin-host is $host; the worker is $worker_dir/libDraxel.so)"

echo "==> Generating the sample product"
payload="$demo/products/sample-1.0"
mkdir -p "$payload/bin" "$payload/share/doc" "$payload/share/data"
cat >"$payload/bin/sample-hello" <<'SCRIPT'
#!/bin/sh
# The sample product's program: says hello into a file in the temporary
# folder and stays open (at most a minute), as a program in use would.
echo $$ >"${TMPDIR:-/tmp}/sample-hello.pid"
printf 'Hello from the Veskin sample product (arguments: %s)\n' "$*" >"${TMPDIR:-/tmp}/sample-hello.txt"
sleep 60
SCRIPT
chmod +x "$payload/bin/sample-hello"
printf 'The Veskin sample product.\n' >"$payload/share/doc/README"
for i in $(seq 1 24); do
  head -c 32768 /dev/urandom >"$payload/share/data/part-$i.bin"
done
cat >"$demo/products/sample-update.xml" <<XML
<Update><Version>1.1</Version><Notes>a newer sample</Notes></Update>
XML
install_dir="$VESKIN_PROGRAM_FILES_DIR/Corvane/Sample"
cat >"$demo/products/sample.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<DriverInfo>
  <RequestInfo/>
  <Product>
    <Name>Sample</Name>
    <Version>1.0</Version>
    <Payload>$payload</Payload>
    <BlockingProcesses><Process>sample-hello</Process></BlockingProcesses>
    <Launch><Program>bin/sample-hello</Program><Argument>--greeting</Argument><Argument>from the demo</Argument></Launch>
    <UpdateDescription>$demo/products/sample-update.xml</UpdateDescription>
    <CopyPaceMs>60</CopyPaceMs>
  </Product>
</DriverInfo>
XML

step() { printf '\n==> %s\n    $ veskin-host %s\n' "$1" "${*:2}"; }

step "Install" install --product "$demo/products/sample.xml" --install-dir "$install_dir" --language en-US
"$host" install --product "$demo/products/sample.xml" --install-dir "$install_dir" --language en-US
echo "    installed: $(find "$install_dir" -type f | wc -l) files in $install_dir"

summary="$VESKIN_PROGRAM_DATA_DIR/Corvane/Installer/Summary.htm"
echo
echo "==> The summary ($summary)"
sed -e 's/^/    /' "$summary"
echo

step "The installed products" list
"$host" list

step "An update whose payload is missing is refused, with the reason" update --product "$demo/products/sample-missing.xml"
sed -e "s|<Version>1.0</Version>|<Version>1.1</Version>|" -e "s|<Payload>.*</Payload>|<Payload>$demo/products/no-such-folder</Payload>|" \
  "$demo/products/sample.xml" >"$demo/products/sample-missing.xml"
status=0
"$host" update --product "$demo/products/sample-missing.xml" || status=$?
echo "    exit status $status"

step "Check for update" check-update --product Sample
"$host" check-update --product Sample
step "Available updates" updates
"$host" updates
step "Are updates enabled" updates-enabled
"$host" updates-enabled

step "Launch" launch --product Sample
"$host" launch --product Sample
for _ in $(seq 1 50); do [ -f "$TMPDIR/sample-hello.txt" ] && break; sleep 0.1; done
[ -f "$TMPDIR/sample-hello.txt" ] && echo "    the product says: $(cat "$TMPDIR/sample-hello.txt")"

step "Uninstall while the product still runs (it is one of its blocking processes)" uninstall --product Sample
status=0
"$host" uninstall --product Sample || status=$?
echo "    exit status $status"

echo
echo "==> Closing the product (as its user would)"
kill "$(cat "$TMPDIR/sample-hello.pid")" 2>/dev/null || true
for _ in $(seq 1 50); do grep -qx sample-hello /proc/[0-9]*/comm 2>/dev/null || break; sleep 0.1; done

step "Retry the failed uninstall" retry --product Sample
"$host" retry --product Sample
[ -e "$install_dir" ] && echo "    left behind: $install_dir" || echo "    $install_dir is gone"

log="$VESKIN_COMMON_FILES_DIR/Corvane/Installers/Install.log"
echo
echo "==> Where the workflow wrote"
echo "    Install.log (UTF-16LE): $log"
echo "    Summary.htm:            $summary"
step "The last records of the log" log --tail 12
"$host" log --tail 12
step "Warnings and errors of every workflow" log --level warn
"$host" log --level warn || true
