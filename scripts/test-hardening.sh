#!/usr/bin/env bash
# The hardening stage (POSIX), run by scripts/test.sh after the ordinary suites:
#   asan  - every POSIX suite built with AddressSanitizer and
#           UndefinedBehaviorSanitizer (g++), run with ctest
#   tsan  - the same suites built with ThreadSanitizer (g++): the logging
#           suite's processes and threads, the bridge, worker and hardening
#           suites are the ones with concurrency, the rest costs seconds
#   fuzz  - the libFuzzer targets of fuzz/ (clang++), each run for
#           $VESKIN_FUZZ_SECONDS seconds (default 20) from its seed corpus
# Any sanitizer report fails the run, also one from a child process whose exit
# code a test does not look at: every report is written to a file under
# <tree>/sanitizer-reports, and a report file fails the stage.
# Build trees: $VESKIN_BUILD_DIR/{asan,tsan,fuzz} (default ./build).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKIN_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${VESKIN_FUZZ_SECONDS:-20}
failed=()

# The fuzz targets need clang with its sanitizer and fuzzer runtimes.
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev || exit 1

mkdir -p "$build"

# Line tables and function names are all a report needs (-g1); the whole
# debug information of -g made every build a third slower on two CPUs.
debug_flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

configure_and_build() {  # name, target, extra cmake arguments...
  local name=$1 target=$2
  shift 2
  echo "==> [$name] configure and build"
  cmake -S "$root" -B "$build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${debug_flags[@]}" "$@" >"$build/$name.configure.log" 2>&1 ||
    { cat "$build/$name.configure.log"; return 1; }
  cmake --build "$build/$name" --target "$target" -j "$jobs"
}

sanitizer_flags() {  # -fsanitize value; sets the array flags
  local compile="-fsanitize=$1 -fno-sanitize-recover=all -fno-omit-frame-pointer"
  flags=("-DCMAKE_C_FLAGS=$compile" "-DCMAKE_CXX_FLAGS=$compile"
         "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$1" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=$1")
}

# Fails when the run left any report file; prints them.
check_reports() {  # folder
  local reports
  reports=$(find "$1" -type f 2>/dev/null | sort)
  [ -z "$reports" ] && return 0
  echo "sanitizer reports in $1:"
  for f in $reports; do
    echo "--- $f"
    cat "$f"
  done
  return 1
}

run_sanitized_suites() {  # name, ctest arguments...
  local name=$1 reports="$build/$1/sanitizer-reports"
  shift
  rm -rf "$reports" && mkdir -p "$reports"
  echo "==> [$name] tests"
  local rc=0
  (cd "$build/$name" && ctest --output-on-failure -j "$jobs" --timeout 900 "$@") || rc=1
  check_reports "$reports" || rc=1
  return $rc
}

# ---- AddressSanitizer + UndefinedBehaviorSanitizer -------------------------
# Children inherit the options; halt_on_error makes a report end the process
# with a failure, log_path keeps the report even when nobody reads the exit.
#
# intercept_tls_get_addr=0: the runtime's __tls_get_addr interceptor (GCC 12's
# libsanitizer) takes a dynamic thread-local block that happens to begin 16
# bytes into a page for one with a glibc 2.19 header and reads the two words
# before it as a range to scan. Where malloc puts the block depends on what
# ran before, so now and then LeakSanitizer's tracer followed that range at
# exit and died ("Tracer caught signal 11"), most often in processes that had
# loaded a library with thread-local variables (the bridge, a worker). Without
# the interceptor the blocks are still found: glibc allocates them from the
# heap and the thread's vector of them is reachable from its static TLS, which
# LeakSanitizer scans, so no leak can hide and none is made up.
sanitizer_flags address,undefined
if configure_and_build asan all -DVESKIN_BUILD_TESTS=ON "${flags[@]}"; then
  reports="$build/asan/sanitizer-reports"
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    run_sanitized_suites asan || failed+=("asan+ubsan tests")
else
  failed+=("asan+ubsan build")
fi

# ---- ThreadSanitizer --------------------------------------------------------
sanitizer_flags thread
if configure_and_build tsan all -DVESKIN_BUILD_TESTS=ON "${flags[@]}"; then
  reports="$build/tsan/sanitizer-reports"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt:log_path=$reports/tsan" \
    run_sanitized_suites tsan || failed+=("tsan tests")
else
  failed+=("tsan build")
fi

# ---- libFuzzer smoke runs ---------------------------------------------------
# The seed corpus stays as it is in the source tree; what a run finds goes to
# a working corpus in the build tree, and a crash input to fuzz/artifacts.
if command -v clang++ >/dev/null 2>&1 &&
   CC=clang CXX=clang++ configure_and_build fuzz fuzz_targets -DVESKIN_BUILD_TESTS=OFF -DVESKIN_BUILD_FUZZ=ON; then
  mkdir -p "$build/fuzz/artifacts"
  for seeds in "$root"/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    program="$build/fuzz/fuzz/fuzz_$target"
    [ -x "$program" ] || { echo "no fuzz target for corpus $target"; failed+=("fuzz $target"); continue; }
    work="$build/fuzz/corpus/$target"
    mkdir -p "$work"
    echo "==> [fuzz] $target for ${fuzz_seconds}s"
    if ! "$program" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
         -artifact_prefix="$build/fuzz/artifacts/$target-" "$work" "$seeds" >"$build/fuzz/$target.log" 2>&1; then
      tail -n 60 "$build/fuzz/$target.log"
      failed+=("fuzz $target")
    else
      grep -E '^(stat::number_of_executed_units|Done)' "$build/fuzz/$target.log"
    fi
  done
  for program in "$build"/fuzz/fuzz/fuzz_*; do
    target=${program##*/fuzz_}
    [ -d "$root/fuzz/corpus/$target" ] || { echo "fuzz target $target has no seed corpus"; failed+=("fuzz $target corpus"); }
  done
else
  failed+=("fuzz build")
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "HARDENING FAILED: ${failed[*]}"
  exit 1
fi
echo "Hardening stage passed: sanitizer suites clean, fuzz targets found nothing."
