#!/usr/bin/env bash
# Memory given back after a spike: the service's resident memory at idle,
# at the peak of a spike, and while it settles for SETTLE seconds after the
# spike ends, for several builds or allocators side by side.
#
#   bench/load/memory.sh [SPIKE ...]     (default: idle slow-readers burst)
#
# Spikes (each against a fresh service per variant, all variants at once):
#   idle          IDLE_CONNECTIONS keep-alive connections, one request each, held
#                 IDLE_HOLD seconds, a second round, then closed
#                 (build/bench/idle_connections)
#   slow-readers  SLOW_READERS connections that each send SLOW_REQUESTS pipelined
#                 ClueAddReqs and never read a reply, held SLOW_HOLD seconds
#   burst         wrk posting ClueAddReqs over BURST_CONNECTIONS connections for
#                 BURST_SECONDS, beside abuse_client slowloris (1,000 connections
#                 trickling request heads) for the same time
#
# Variants (VARIANTS, each a word):
#   current   TOLVARAN_BIN as built
#   base      BASE_BIN, an earlier build (before/after)
#   jemalloc  TOLVARAN_BIN with JEMALLOC_LIB preloaded (LD_PRELOAD)
#   mimalloc  TOLVARAN_BIN with MIMALLOC_LIB preloaded
#   NAME=BIN[:LIB]  any other binary, with LIB preloaded when given
#
# The variants of one spike run at the same time, each on its own port, so
# that a spike and the minute after it cost SETTLE seconds once, not once per
# variant; resident memory does not depend on how busy the CPUs are. Printed:
# a table of VmRSS in MiB at idle (before the spike), at the spike's peak
# (VmHWM), when the spike ends, and at +30 s, +60 s and the end of SETTLE.
#
# Builds nothing: run `make build` first. Every process it starts is stopped by
# its PID on exit, and its temporary directory is removed.
#
# Environment (defaults in brackets):
#   TOLVARAN_BIN      [build/api/tolvaran]
#   IDLE_BIN          [<TOLVARAN_BIN's build dir>/bench/idle_connections]
#   ABUSE_BIN         [<TOLVARAN_BIN's build dir>/bench/abuse_client]
#   BASE_BIN          []      needed by the variant base
#   VARIANTS          ["current base jemalloc mimalloc"] (base only when BASE_BIN is set)
#   JEMALLOC_LIB      [/usr/lib/x86_64-linux-gnu/libjemalloc.so.2]   (Debian libjemalloc2)
#   MIMALLOC_LIB      [/usr/lib/x86_64-linux-gnu/libmimalloc.so.2]   (Debian libmimalloc2.0)
#   PORT_OFFSET       [0]     the variants listen on 28990 + PORT_OFFSET + 10 * index
#   SETTLE            [70]    seconds sampled after the spike
#   IDLE_CONNECTIONS  [10000]
#   IDLE_HOLD         [5]
#   SLOW_READERS      [100]
#   SLOW_REQUESTS     [2000]  pipelined requests per slow reader
#   SLOW_HOLD         [10]
#   BURST_CONNECTIONS [1000]
#   BURST_SECONDS     [15]
#   KEEP_TMP          []      1: keep the temporary directory (RSS samples, logs)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bench="$root/bench/load"

TOLVARAN_BIN=${TOLVARAN_BIN:-build/api/tolvaran}
build_dir=$(dirname "$(dirname "$TOLVARAN_BIN")")
IDLE_BIN=${IDLE_BIN:-$build_dir/bench/idle_connections}
ABUSE_BIN=${ABUSE_BIN:-$build_dir/bench/abuse_client}
BASE_BIN=${BASE_BIN:-}
default_variants="current jemalloc mimalloc"
[[ -n "$BASE_BIN" ]] && default_variants="current base jemalloc mimalloc"
VARIANTS=${VARIANTS:-$default_variants}
JEMALLOC_LIB=${JEMALLOC_LIB:-/usr/lib/x86_64-linux-gnu/libjemalloc.so.2}
MIMALLOC_LIB=${MIMALLOC_LIB:-/usr/lib/x86_64-linux-gnu/libmimalloc.so.2}
PORT_OFFSET=${PORT_OFFSET:-0}
SETTLE=${SETTLE:-70}
IDLE_CONNECTIONS=${IDLE_CONNECTIONS:-10000}
IDLE_HOLD=${IDLE_HOLD:-5}
SLOW_READERS=${SLOW_READERS:-100}
SLOW_REQUESTS=${SLOW_REQUESTS:-2000}
SLOW_HOLD=${SLOW_HOLD:-10}
BURST_CONNECTIONS=${BURST_CONNECTIONS:-1000}
BURST_SECONDS=${BURST_SECONDS:-15}
KEEP_TMP=${KEEP_TMP:-}
spikes=("$@")
((${#spikes[@]} > 0)) || spikes=(idle slow-readers burst)

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_begin memory

command -v wrk >/dev/null || die "wrk is missing (apt-get install wrk)"

# ---------------------------------------------------------------- variants

declare -A vbin vlib
names=()
for v in $VARIANTS; do
  case "$v" in
    current) vbin[$v]=$TOLVARAN_BIN vlib[$v]= ;;
    base)
      [[ -n "$BASE_BIN" ]] || die "variant base needs BASE_BIN"
      vbin[$v]=$BASE_BIN vlib[$v]=
      ;;
    jemalloc) vbin[$v]=$TOLVARAN_BIN vlib[$v]=$JEMALLOC_LIB ;;
    mimalloc) vbin[$v]=$TOLVARAN_BIN vlib[$v]=$MIMALLOC_LIB ;;
    *=*)
      def=${v#*=}
      v=${v%%=*}
      vbin[$v]=${def%%:*}
      vlib[$v]=
      if [[ "$def" == *:* ]]; then vlib[$v]=${def#*:}; fi
      ;;
    *) die "unknown variant $v" ;;
  esac
  [[ -x "${vbin[$v]}" ]] || die "no binary at ${vbin[$v]} for $v"
  [[ -z "${vlib[$v]}" || -r "${vlib[$v]}" ]] ||
    die "no ${vlib[$v]} for $v (Debian libjemalloc2 / libmimalloc2.0)"
  names+=("$v")
done

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

declare -A vport vpid
# start_variant NAME INDEX SPIKE: a fresh service from the idle benchmark's
# config (file log, "Timeout" 30 s so idle connections stay open).
start_variant() {
  local v=$1 i=$2 spike=$3 dir port bin
  port=$((28990 + PORT_OFFSET + 10 * i))
  port_in_use "$port" && die "port $port is in use (set PORT_OFFSET)"
  dir="$tmp/$spike-$v"
  mkdir -p "$dir"
  sed "s/^Port:[[:space:]]*[0-9]*/Port: $port/" "$bench/idle.yaml" >"$dir/config.yaml"
  bin=$(cd "$(dirname "${vbin[$v]}")" && pwd)/$(basename "${vbin[$v]}")
  (
    cd "$dir"
    ulimit -n 65536 2>/dev/null || true
    if [[ -n "${vlib[$v]}" ]]; then export LD_PRELOAD=${vlib[$v]}; fi
    exec "$bin" -f config.yaml >stdout.log 2>stderr.log
  ) &
  vpid[$v]=$!
  pids+=("${vpid[$v]}")
  vport[$v]=$port
  wait_for_port "$port" "${vpid[$v]}" "$v" "$dir/stderr.log"
}

request() {
  local body='{"cluesSource":"a","clueName":"b","summary":"c","followUpTime":1,"types":2,"user":["x"]}'
  printf 'POST /tolvaran/clue/add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nbase_user_id: 1\r\nContent-Length: %d\r\n\r\n%s' \
    "${#body}" "$body"
}

# spike_* PORT DIR: one spike against one service; returns when it is over
# and every connection it opened is closed.
spike_idle() {
  local port=$1 dir=$2
  timeout $((IDLE_HOLD + 150)) "$IDLE_BIN" --port "$port" --connections "$IDLE_CONNECTIONS" \
    --hold "$IDLE_HOLD" --phase-timeout 40 >"$dir/client.log" 2>&1 || log "memory.sh: idle client failed on $port (see $dir/client.log)"
}

spike_slow_readers() {
  local port=$1 dir=$2 readers=() i pid
  local one
  one=$(request)
  local batch="$dir/pipelined.txt"
  for ((i = 0; i < SLOW_REQUESTS; i++)); do printf '%s' "$one"; done >"$batch"
  for ((i = 0; i < SLOW_READERS; i++)); do
    # Sends every request and never reads: the replies pile up in the service.
    # timeout ends its whole process group: the writer blocked on a full
    # socket as well as the sleep after it.
    (
      exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 0
      exec timeout "$SLOW_HOLD" sh -c 'cat "$1"; exec sleep 3600' sh "$batch" >&3
    ) 2>/dev/null &
    readers+=($!)
  done
  for pid in "${readers[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The writers behind a full socket end with their connection.
  sleep 1
}

spike_burst() {
  local port=$1 dir=$2 slow
  [[ -x "$ABUSE_BIN" ]] || die "no abuse client at $ABUSE_BIN"
  "$ABUSE_BIN" slowloris --port "$port" --connections 1000 --duration "$BURST_SECONDS" \
    >"$dir/slowloris.log" 2>&1 &
  slow=$!
  timeout $((BURST_SECONDS + 30)) wrk -t 2 -c "$BURST_CONNECTIONS" -d "${BURST_SECONDS}s" \
    -s "$bench/clue_add.lua" "http://127.0.0.1:$port/tolvaran/clue/add" >"$dir/wrk.log" 2>&1 || true
  wait "$slow" 2>/dev/null || true
}

# ---------------------------------------------------------------- run

declare -A idle peak at_end rss30 rss60 rss_last
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the start."
for spike in "${spikes[@]}"; do
  case "$spike" in idle | slow-readers | burst) ;; *) die "unknown spike $spike" ;; esac
  i=0
  for v in "${names[@]}"; do
    start_variant "$v" "$i" "$spike"
    i=$((i + 1))
  done
  # Settled at start: the scheduler's first minute and the log files opened.
  sleep 3
  for v in "${names[@]}"; do idle[$spike,$v]=$(rss_kib "${vpid[$v]}"); done
  log "memory.sh: $spike spike on ${names[*]}"
  clients=()
  for v in "${names[@]}"; do
    "spike_${spike//-/_}" "${vport[$v]}" "$tmp/$spike-$v" &
    clients+=($!)
  done
  for pid in "${clients[@]}"; do wait "$pid" || true; done
  for v in "${names[@]}"; do
    at_end[$spike,$v]=$(rss_kib "${vpid[$v]}")
    peak[$spike,$v]=$(hwm_kib "${vpid[$v]}")
    : >"$tmp/$spike-$v/rss.txt"
  done
  for ((s = 1; s <= SETTLE; s++)); do
    sleep 1
    for v in "${names[@]}"; do
      r=$(rss_kib "${vpid[$v]}")
      echo "$s $r" >>"$tmp/$spike-$v/rss.txt"
      ((s == 30)) && rss30[$spike,$v]=$r
      ((s == 60)) && rss60[$spike,$v]=$r
      rss_last[$spike,$v]=$r
    done
  done
  stop_all
done

echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
echo
echo "VmRSS in MiB; peak = VmHWM; +N s = N seconds after the spike's clients are done."
echo
printf '| %-12s | %-10s | %6s | %7s | %7s | %7s | %7s | %7s | %9s |\n' spike variant idle peak end '+30 s' '+60 s' "+$SETTLE s" '+60/idle'
echo '|:-------------|:-----------|-------:|--------:|--------:|--------:|--------:|--------:|----------:|'
for spike in "${spikes[@]}"; do
  for v in "${names[@]}"; do
    printf '| %-12s | %-10s | %6s | %7s | %7s | %7s | %7s | %7s | %9s |\n' "$spike" "$v" \
      "$(mib "${idle[$spike,$v]}")" "$(mib "${peak[$spike,$v]}")" "$(mib "${at_end[$spike,$v]}")" \
      "$(mib "${rss30[$spike,$v]:-0}")" "$(mib "${rss60[$spike,$v]:-0}")" "$(mib "${rss_last[$spike,$v]}")" \
      "$(awk -v a="${rss60[$spike,$v]:-0}" -v b="${idle[$spike,$v]}" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "-"}')"
  done
done
