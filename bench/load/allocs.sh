#!/usr/bin/env bash
# Heap allocations per request of the service, by configuration.
#
#   bench/load/allocs.sh [target...]     (default: identity default file)
#
# Starts the service with the counting shim (build/bench/liballoc_count.so,
# from bench/load/alloc_count.cpp) preloaded, warms it up with wrk, reads the
# shim's totals from the idle server, runs wrk for DURATION seconds, reads
# the totals again once the server is idle, and divides by the number of
# requests wrk counted. Targets: identity (bench/load/load-identity.yaml),
# default (bench/load/load-default.yaml, standard output to a file) and file
# (bench/load/load.yaml). Builds nothing: run `make build` first.
#
# Environment: TOLVARAN_BIN [build/api/tolvaran], SHIM [<its build
# dir>/bench/liballoc_count.so], DURATION [5], CONNECTIONS [16]. The
# service binary must use the C library's malloc (a tree configured with
# -DTOLVARAN_JEMALLOC=OFF).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bench="$root/bench/load"

TOLVARAN_BIN=${TOLVARAN_BIN:-build/api/tolvaran}
SHIM=${SHIM:-$(dirname "$(dirname "$TOLVARAN_BIN")")/bench/liballoc_count.so}
DURATION=${DURATION:-5}
CONNECTIONS=${CONNECTIONS:-16}
targets=("$@")
((${#targets[@]} > 0)) || targets=(identity default file)

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

[[ -x "$TOLVARAN_BIN" ]] || die "no service binary at $TOLVARAN_BIN"
[[ -f "$SHIM" ]] || die "no shim at $SHIM (build target alloc_count)"
bin=$(cd "$(dirname "$TOLVARAN_BIN")" && pwd)/$(basename "$TOLVARAN_BIN")
shim=$(cd "$(dirname "$SHIM")" && pwd)/$(basename "$SHIM")
# The shim counts the C library's malloc; jemalloc's allocations pass it by.
if ldd "$bin" | grep -q libjemalloc; then
  die "$TOLVARAN_BIN is linked with jemalloc, which the shim cannot count: point TOLVARAN_BIN at a build configured with -DTOLVARAN_JEMALLOC=OFF"
fi

bench_begin allocs

# The shim's totals, once two readings 100 ms apart agree (the server idle).
settled_counts() {
  local a b
  a=$(head -c 127 "$1")
  for ((i = 0; i < 50; i++)); do
    sleep 0.1
    b=$(head -c 127 "$1")
    [[ "$a" == "$b" ]] && break
    a=$b
  done
  echo "$b" | tr -s ' '
}

field() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" <<<"$2"; }

printf '%-9s %10s %12s %12s %14s\n' target requests "allocs/req" "frees/req" "bytes/req"
for target in "${targets[@]}"; do
  case "$target" in
    identity) config=$bench/load-identity.yaml ;;
    default) config=$bench/load-default.yaml ;;
    file) config=$bench/load.yaml ;;
    *) die "unknown target $target" ;;
  esac
  port=$(config_port "$config")
  port_in_use "$port" && die "port $port is in use"
  dir="$tmp/$target"
  mkdir -p "$dir"
  (cd "$dir" && ALLOC_COUNT_FILE="$dir/counts" LD_PRELOAD="$shim" exec "$bin" -f "$config" \
    >stdout.log 2>stderr.log) &
  pid=$!
  pids+=("$pid")
  wait_for_port "$port" "$pid" "$target" "$dir/stderr.log"
  url="http://127.0.0.1:$port"
  wrk -t2 -c "$CONNECTIONS" -d 2s -s "$bench/clue_add.lua" "$url" >/dev/null
  before=$(settled_counts "$dir/counts")
  out=$(wrk -t2 -c "$CONNECTIONS" -d "${DURATION}s" -s "$bench/clue_add.lua" "$url")
  after=$(settled_counts "$dir/counts")
  requests=$(field requests "$(grep '^RESULT' <<<"$out")")
  status=$(field status "$(grep '^RESULT' <<<"$out")")
  ((status == 0)) || echo "allocs.sh: $target: $status replies were not 2xx" >&2
  awk -v t="$target" -v n="$requests" \
    -v a0="$(field allocs "$before")" -v a1="$(field allocs "$after")" \
    -v f0="$(field frees "$before")" -v f1="$(field frees "$after")" \
    -v b0="$(field bytes "$before")" -v b1="$(field bytes "$after")" \
    'BEGIN { printf "%-9s %10d %12.2f %12.2f %14.1f\n", t, n, (a1-a0)/n, (f1-f0)/n, (b1-b0)/n }'
  stop_all
done
