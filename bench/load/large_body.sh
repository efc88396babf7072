#!/usr/bin/env bash
# Large legal bodies under rising concurrency.
#
#   bench/load/large_body.sh
#
# wrk posts one valid ClueAddReq of about 700 KB (a long "user" list of
# short texts, well under the default body limit) to /tolvaran/clue/add of
# the service in its default configuration (bench/load/load-default.yaml),
# at each connection count, RUNS times. With BASE_BIN set, an earlier build
# runs beside it and the two take turns, so noise from other work on the
# machine falls on both alike. Prints the medians: requests per second, the
# server's CPU time per request and its minor page faults per request (both
# from /proc/PID/stat, before and after each run).
#
# Builds nothing: run `make build` first. Everything it starts is stopped by
# its PID on exit, and its temporary directory is removed.
#
# Environment (defaults in brackets):
#   TOLVARAN_BIN  [build/api/tolvaran]  the service binary
#   BASE_BIN      []                    an earlier build of the service, for before/after
#   CONNECTIONS   ["4 64"]              wrk connection counts
#   RUNS          [3]                   measured runs per build and count
#   DURATION      [5]                   seconds per measured run
#   WARMUP        [2]                   seconds of unmeasured warm-up per build and count
#   USERS         [64000]               entries of the "user" list (64000: 709 KB)
#   PORT_OFFSET   [0]                   added to the config's port (the earlier build: 100 more)
#   KEEP_TMP      []                    1: keep the temporary directory
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bench="$root/bench/load"

TOLVARAN_BIN=${TOLVARAN_BIN:-build/api/tolvaran}
BASE_BIN=${BASE_BIN:-}
CONNECTIONS=${CONNECTIONS:-"4 64"}
RUNS=${RUNS:-3}
DURATION=${DURATION:-5}
WARMUP=${WARMUP:-2}
USERS=${USERS:-64000}
PORT_OFFSET=${PORT_OFFSET:-0}
KEEP_TMP=${KEEP_TMP:-}

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_begin large

command -v wrk >/dev/null || die "wrk is missing (Debian package wrk)"

# Half the CPUs this script may use for the server, the rest for wrk.
split_cpus

# ---------------------------------------------------------------- the body

body="$tmp/body.json"
awk -v n="$USERS" 'BEGIN {
  printf "{\"cluesSource\":\"bench\",\"clueName\":\"large\",\"summary\":\"a long user list\",";
  printf "\"followUpTime\":1,\"types\":2,\"user\":[";
  for (i = 0; i < n; i++) printf "%s\"u%07d\"", (i ? "," : ""), i;
  printf "]}";
}' >"$body"
body_bytes=$(stat -c %s "$body")

script="$tmp/large_body.lua"
cat >"$script" <<EOF
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["base_user_id"] = "1"
local f = assert(io.open("$body", "rb"))
wrk.body = f:read("*a")
f:close()

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT rps=%.2f requests=%d errors=%d status=%d\n",
    summary.requests / (summary.duration / 1e6), summary.requests,
    e.connect + e.read + e.write + e.timeout, e.status))
end
EOF

# ---------------------------------------------------------------- servers


declare -A port spid label
# start NAME BIN OFFSET
start() {
  local name=$1 bin=$2 offset=$3 dir="$tmp/$1" p
  [[ -x "$bin" ]] || die "no service binary at $bin"
  bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
  p=$(($(config_port "$bench/load-default.yaml") + offset))
  port_in_use "$p" && die "port $p is already in use (set PORT_OFFSET)"
  mkdir -p "$dir"
  sed "s/^Port:[[:space:]]*[0-9]*/Port: $p/" "$bench/load-default.yaml" >"$dir/config.yaml"
  (cd "$dir" && exec taskset -c "$server_cpus" "$bin" -f "$dir/config.yaml" >stdout.log 2>stderr.log) &
  spid[$name]=$!
  pids+=("$!")
  wait_for_port "$p" "${spid[$name]}" "$name" "$dir/stderr.log"
  port[$name]=$p
}

targets=(after)
label[after]="this build"
start after "$TOLVARAN_BIN" "$PORT_OFFSET"
if [[ -n "$BASE_BIN" ]]; then
  targets=(before after)
  label[before]="before"
  start before "$BASE_BIN" $((PORT_OFFSET + 100))
fi

# A wrong reply is seen before it is timed.
for t in "${targets[@]}"; do
  code=$(curl -s -m 10 -o "$tmp/reply-$t" -w '%{http_code}' -H 'Content-Type: application/json' \
    -H 'base_user_id: 1' --data-binary "@$body" "http://127.0.0.1:${port[$t]}/tolvaran/clue/add" || true)
  log "large_body.sh: ${label[$t]} replies [$code] $(head -c 80 "$tmp/reply-$t")"
  [[ "$code" == 200 ]] || die "${label[$t]} does not accept the body"
done

# user+system ticks and minor faults of a process.
stat_fields() { awk '{print $14 + $15, $10}' "/proc/$1/stat"; }
CLK_TCK=$(getconf CLK_TCK)

log "large_body.sh: body $body_bytes bytes; server CPUs $server_cpus, wrk CPUs $client_cpus; $RUNS x ${DURATION}s"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
raw="$tmp/raw.txt"
: >"$raw"
for c in $CONNECTIONS; do
  threads=$((client_ncpu < c ? client_ncpu : c))
  for t in "${targets[@]}"; do
    timeout $((WARMUP + 30)) taskset -c "$client_cpus" wrk -t "$threads" -c "$c" -d "${WARMUP}s" \
      -s "$script" "http://127.0.0.1:${port[$t]}/tolvaran/clue/add" >/dev/null
  done
  for ((r = 1; r <= RUNS; r++)); do
    for t in "${targets[@]}"; do
      read -r ticks0 faults0 <<<"$(stat_fields "${spid[$t]}")"
      out=$(timeout $((DURATION + 30)) taskset -c "$client_cpus" wrk -t "$threads" -c "$c" \
        -d "${DURATION}s" --timeout 10s -s "$script" "http://127.0.0.1:${port[$t]}/tolvaran/clue/add" |
        grep '^RESULT' || echo "RESULT rps=0 requests=0 errors=0 status=0")
      read -r ticks1 faults1 <<<"$(stat_fields "${spid[$t]}")"
      line="${out#RESULT } ticks=$((ticks1 - ticks0)) faults=$((faults1 - faults0))"
      echo "$t $c $line" >>"$raw"
      log "  ${label[$t]} c=$c run $r: $line"
    done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

field() { sed -n "s/.*[[:space:]]$1=\([0-9.]*\).*/\1/p"; }
printf '\n%s bytes per request, medians of %s x %ss; load average %s before, %s after\n\n' \
  "$body_bytes" "$RUNS" "$DURATION" "$load_before" "$load_after"
printf '| build | connections | req/s | CPU ms/request | minor faults/request | non-2xx | errors |\n'
printf '|:--|--:|--:|--:|--:|--:|--:|\n'
for c in $CONNECTIONS; do
  for t in "${targets[@]}"; do
    rows=$(awk -v t="$t" -v c="$c" '$1 == t && $2 == c' "$raw")
    rps=$(field rps <<<"$rows" | median)
    cpu=$(awk -v k="$CLK_TCK" '{
      for (i = 3; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      if (f["requests"] > 0) printf "%.3f\n", f["ticks"] * 1000 / k / f["requests"] }' <<<"$rows" | median)
    flt=$(awk '{
      for (i = 3; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
      if (f["requests"] > 0) printf "%.1f\n", f["faults"] / f["requests"] }' <<<"$rows" | median)
    bad=$(awk '{for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "status") s += kv[2] }} END {print s + 0}' <<<"$rows")
    err=$(awk '{for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "errors") s += kv[2] }} END {print s + 0}' <<<"$rows")
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "${label[$t]}" "$c" "$rps" "$cpu" "$flt" "$bad" "$err"
  done
done
