#!/bin/bash
# Times an ordinary install and uninstall of a 20,000-file payload (100
# folders of 200 files of 1 KiB) through veskin-host, the bridge and the
# worker of two build trees, alternating, in private roots (POSIX):
#   scripts/compare-worker-install.sh build/before build/posix [rounds]
# Each tree needs its test programs built (tests/veskin-host, libDraxel.so).
set -eu
[ $# -ge 2 ] || { echo "usage: $0 TREE_A TREE_B [ROUNDS]" >&2; exit 64; }
trees=("$1" "$2")
rounds=${3:-6}
work=$(mktemp -d "${TMPDIR:-/tmp}/veskin-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
for d in $(seq -f %03g 0 99); do
  mkdir -p "$work/payload/d$d"
  for f in $(seq -f %04g 0 199); do head -c 1024 /dev/zero | tr '\0' x >"$work/payload/d$d/f$f.dat"; done
done
cat >"$work/p.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<DriverInfo><RequestInfo/><Product><Name>Bench</Name><Version>1.0</Version><Payload>$work/payload</Payload></Product></DriverInfo>
XML
export VESKIN_SYSLOG=off
now() { date +%s.%N; }
for round in $(seq "$rounds"); do
  for tree in "${trees[@]}"; do
    root="$work/root"
    rm -rf "$root"
    mkdir -p "$root/common/Corvane/Corvane Desktop Common/Orlith" "$root/data" "$root/programs"
    cp "$tree/tests/libDraxel.so" "$root/common/Corvane/Corvane Desktop Common/Orlith/"
    export VESKIN_COMMON_FILES_DIR="$root/common" VESKIN_PROGRAM_DATA_DIR="$root/data" VESKIN_PROGRAM_FILES_DIR="$root/programs"
    sync
    s=$(now); "$tree/tests/veskin-host" --quiet install --product "$work/p.xml" --install-dir "$root/app"; m=$(now)
    "$tree/tests/veskin-host" --quiet uninstall --product Bench; e=$(now)
    printf '%s round %d install %.3f s uninstall %.3f s\n' "$tree" "$round" "$(echo "$m - $s" | bc)" "$(echo "$e - $m" | bc)"
  done
done
