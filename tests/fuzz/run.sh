#!/usr/bin/env bash
# Runs each fuzz target for a bounded time, one after the other, and fails
# on the first crash, leak, sanitizer report, time-out or memory blow-up.
# Usage: run.sh <build-dir> <seconds-per-target> <target>...
#
# New inputs go to <build-dir>/fuzz/corpus/<target> (kept between runs);
# the seed corpus in tests/fuzz/corpus is read, never written. A finding is
# saved as <build-dir>/fuzz/artifacts/<target>-crash-...; to keep it as a
# regression case, copy it into tests/fuzz/corpus/<target>/ once it is fixed.
set -euo pipefail

build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz
mkdir -p "$work/artifacts" "$work/logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "$@"; do
  exe=$build/tests/fuzz/${target}_fuzz
  seeds=$here/corpus/$target
  corpus=$work/corpus/$target
  log=$work/logs/$target.log
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -detect_leaks=1
        -max_len=16384 -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-")
  if [ -f "$here/$target.dict" ]; then args+=(-dict="$here/$target.dict"); fi
  echo "== $target: ${seconds}s"
  if "$exe" "${args[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "   ok: $runs runs, $rate exec/s, $cov"
  else
    echo "   FAILED (log: $log)"
    grep -E 'ERROR|SUMMARY|runtime error|fuzz property|Test unit written' "$log" | head -20 | sed 's/^/   /'
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
