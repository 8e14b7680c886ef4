#!/usr/bin/env bash
# Builds the benchmarks in Release into build/bench and runs every one of
# them: the table goes to the terminal, the same figures as JSON to
# build/bench/results.json. POSIX only. Extra arguments go to veskin_bench
# (--quick for a short run, --only <group> for one group: throughput,
# instructions, rotation, costs, outcome, outcome-burst, cycle, memory,
# log-reader, install).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
# spdlog is the yardstick of the log benchmarks; valgrind counts instructions;
# xfsprogs makes the scratch XFS (shared extents) of the rotation group.
"$root/scripts/install-deps.sh" libspdlog-dev valgrind xfsprogs
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKIN_BUILD_BENCH=ON -DVESKIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target veskin_bench
"$build/bench/veskin_bench" --work "$build/work" --out "$build/results.json" "$@"
echo "results: $build/results.json"
