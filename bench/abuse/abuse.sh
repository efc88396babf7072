#!/usr/bin/env bash
# Abuse benchmark: how the service holds up against hostile clients.
#
#   bench/abuse/abuse.sh [CASE ...]     (default: every case)
#
# Cases (bench/abuse/abuse_client.cpp does the talking; see bench/README.md):
#   keepalive    10,000 concurrent keep-alive connections, each posting every 2 s
#   slowloris    1,000 connections trickling an endless request head, one byte a second
#   gzip-bomb    POSTs with Content-Encoding: gzip, ~1 MB on the wire, 1 GB inflated
#   gzip-list    POSTs with Content-Encoding: gzip, 7.5 KB on the wire, a 7.6 MB ClueAddReq whose
#                "user" list holds 1.9 M one-letter texts; the service runs with "Timeout"
#                LIST_TIMEOUT (100: the deadline must answer 503 in the binder's place; with
#                3000 the request binds, which shows its memory)
#   heavy-gzip-16-clients
#                gzip-list from 16 attackers at once (ATTACKERS does not apply): about four
#                such requests per service thread at any time, each running under LIST_TIMEOUT.
#                With LIST_TIMEOUT 100 use RATE=400: at 200 req/s over 16 connections each
#                connection waits 80 ms between requests, the service's idle time-out then,
#                and loses requests to that race even without an attack
#   chunked      POSTs of a 1 GB chunked JSON body
#   multipart    POSTs of a 100,000-part multipart/form-data body (chunked: with its
#                Content-Length of 6.7 MB it would be refused by the body-size limit)
#   nested-json  POSTs of JSON nested 100,000 deep
#   echo-slow-readers
#                SLOW_READERS connections (200), each posting "{" and 9 MiB of spaces
#                gzipped (9 KB on the wire; the decoding fails with an 8 MiB echo of
#                the body), never reading the reply (4 KiB receive buffer), and posting
#                again on a fresh connection every 4 s
# A baseline without any attack is run first and again last.
#
# For each case a fresh service (bench/abuse/abuse.yaml: the default configuration,
# console log redirected to a file, "Timeout" 3000) is started on 127.0.0.1;
# the attack starts; after WARMUP seconds a well-behaved client posts a
# ClueAddReq at RATE per second over STEADY_CONNECTIONS keep-alive
# connections for STEADY seconds, with latency counted from each request's due
# time; then the attack ends. Reported per case: the service's peak resident
# memory (VmHWM; its VmRSS is also polled every 100 ms, and the median of
# those samples is reported too), its resident memory
# after the attack, the well-behaved client's p99 beside the baseline's, and
# what the attacker got back. Goals (reported, not asserted): peak RSS under
# 200 MiB and the well-behaved p99 under 10 ms.
#
# Builds nothing: run `make build` first. Everything it starts is stopped by
# its PID on exit, and its temporary directory is removed.
#
# Environment (defaults in brackets):
#   TOLVARAN_BIN       [build/api/tolvaran]
#   BASE_BIN           []       a previous build of the service: each case then runs
#                               against it first and against TOLVARAN_BIN right after
#                               (rows "CASE@base"), for a before/after in one invocation
#   PORT_OFFSET        [0]      added to the port of abuse.yaml, so that runs side by
#                               side do not clash
#   ABUSE_BIN          [<TOLVARAN_BIN's build dir>/bench/abuse_client]
#   WARMUP             [3]      seconds of attack before the well-behaved client starts
#   STEADY             [15]     seconds the well-behaved client runs
#   RATE               [200]    well-behaved requests per second
#   STEADY_CONNECTIONS [16]     its keep-alive connections (several, so that some
#                               share a server thread with the attacker)
#   ATTACKERS          [1]      concurrent attackers in the body cases
#   ATTEMPT_TIMEOUT    [30]     bound on one attack request, in seconds
#   LIST_TIMEOUT       [100]    "Timeout" of the service in the gzip-list cases
#   SLOW_READERS       [200]    connections of the echo-slow-readers case
#   SLOW_INTERVAL      [4]      seconds between two posts of one of its connections
#   ECHO_TIMEOUT       [3000]   "Timeout" of the service in that case (0: no deadline
#                               and no write time-out, so nothing but the client's
#                               leaving ends a reply it does not read)
#   NICE               []       niceness for the service and the clients (e.g. -10, as
#                               root, to shield the measurement from other work on a
#                               busy machine); the table says which was used
#   RESULTS_DIR        []       keep the clients' reports, RSS samples and service logs there
#   KEEP_TMP           []       1: keep the temporary directory
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bench="$root/bench/abuse"

all_cases="keepalive slowloris gzip-bomb gzip-list heavy-gzip-16-clients chunked multipart nested-json echo-slow-readers"
cases=${*:-$all_cases}
for c in $cases; do
  [[ " $all_cases " == *" $c "* ]] || {
    echo "usage: $0 [$all_cases]" >&2
    exit 2
  }
done

TOLVARAN_BIN=${TOLVARAN_BIN:-build/api/tolvaran}
ABUSE_BIN=${ABUSE_BIN:-$(dirname "$(dirname "$TOLVARAN_BIN")")/bench/abuse_client}
WARMUP=${WARMUP:-3}
STEADY=${STEADY:-15}
RATE=${RATE:-200}
STEADY_CONNECTIONS=${STEADY_CONNECTIONS:-16}
ATTACKERS=${ATTACKERS:-1}
ATTEMPT_TIMEOUT=${ATTEMPT_TIMEOUT:-30}
LIST_TIMEOUT=${LIST_TIMEOUT:-100}
SLOW_READERS=${SLOW_READERS:-200}
SLOW_INTERVAL=${SLOW_INTERVAL:-4}
ECHO_TIMEOUT=${ECHO_TIMEOUT:-3000}
BASE_BIN=${BASE_BIN:-}
PORT_OFFSET=${PORT_OFFSET:-0}
NICE=${NICE:-}
RESULTS_DIR=${RESULTS_DIR:-}
KEEP_TMP=${KEEP_TMP:-}
config="$bench/abuse.yaml"

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

[[ -x "$TOLVARAN_BIN" ]] || die "no service binary at $TOLVARAN_BIN: run \`make build\` or set TOLVARAN_BIN"
[[ -x "$ABUSE_BIN" ]] || die "no client at $ABUSE_BIN: run \`make build\` (bench enabled) or set ABUSE_BIN"
bin=$(cd "$(dirname "$TOLVARAN_BIN")" && pwd)/$(basename "$TOLVARAN_BIN")
own_bin=$bin
base_bin=
if [[ -n "$BASE_BIN" ]]; then
  [[ -x "$BASE_BIN" ]] || die "no service binary at BASE_BIN=$BASE_BIN"
  base_bin=$(cd "$(dirname "$BASE_BIN")" && pwd)/$(basename "$BASE_BIN")
fi
client=$(cd "$(dirname "$ABUSE_BIN")" && pwd)/$(basename "$ABUSE_BIN")

# ---------------------------------------------------------------- clean-up

bench_begin abuse
keep_results() {
  if [[ -n "$RESULTS_DIR" ]]; then
    mkdir -p "$RESULTS_DIR"
    cp -r "$tmp"/. "$RESULTS_DIR"/ 2>/dev/null || true
  fi
}

# ---------------------------------------------------------------- CPUs

split_cpus
# Every command this script starts runs under these: CPUs, then niceness.
server_on=(taskset -c "$server_cpus")
client_on=(taskset -c "$client_cpus")
if [[ -n "$NICE" ]]; then
  server_on=(nice -n "$NICE" "${server_on[@]}")
  client_on=(nice -n "$NICE" "${client_on[@]}")
fi

# ---------------------------------------------------------------- service

port=$(($(sed -n 's/^Port:[[:space:]]*\([0-9]*\).*/\1/p' "$config" | head -1) + PORT_OFFSET))
sed "s/^Port:.*/Port: $port/" "$config" >"$tmp/abuse.yaml"
config="$tmp/abuse.yaml"
port_in_use "$port" && die "port $port (from $config) is already in use"

# start_service DIR [CONFIG]: the service pinned to the server CPUs, working
# in DIR (its console log goes to DIR/stdout.log). Sets service_pid.
start_service() {
  local dir=$1 cfg=${2:-$config}
  mkdir -p "$dir"
  (
    cd "$dir"
    exec "${server_on[@]}" "$bin" -f "$cfg" >stdout.log 2>stderr.log
  ) &
  service_pid=$!
  pids+=("$service_pid")
  wait_for_port "$port" "$service_pid" "the service" "$dir/stderr.log"
}

# Samples VmRSS (kB) every 100 ms into FILE as "seconds kB" until PID ends.
poll_rss() {
  local pid=$1 file=$2 k v _ t0=$EPOCHREALTIME
  while kill -0 "$pid" 2>/dev/null; do
    while read -r k v _; do
      [[ "$k" == VmRSS: ]] && echo "$(awk -v a="$EPOCHREALTIME" -v b="$t0" 'BEGIN {printf "%.1f", a-b}') $v"
    done <"/proc/$pid/status" 2>/dev/null || true
    sleep 0.1
  done >"$file"
}

status_kb() { awk -v k="$2:" '$1==k {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.1f", ($14 + $15) / hz}' "/proc/$1/stat" 2>/dev/null || echo 0; }
result_field() { sed -n 's/^RESULT.* '"$2"'=\([^ ]*\).*/\1/p' "$1" | head -1; }
mib() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }

# run_case LABEL: one fresh service, the attack named by LABEL up to any "@"
# (or none for baseline), the well-behaved client during it; LABEL ending in
# "@base" runs BASE_BIN. Appends a line to $tmp/summary.
run_case() {
  local label=$1 name=${1%@*} dir="$tmp/$1" attack_pid="" steady_status=0 cfg=$config
  bin=$own_bin
  [[ "$label" == *@base ]] && bin=$base_bin
  if [[ "$name" == gzip-list || "$name" == heavy-gzip-16-clients ]]; then
    # The deadline is what this case tests: a request that binds for longer
    # than "Timeout" must get its 503 on time.
    mkdir -p "$dir"
    cfg="$dir/abuse.yaml"
    sed "s/^Timeout:.*/Timeout: $LIST_TIMEOUT/" "$config" >"$cfg"
  fi
  if [[ "$name" == echo-slow-readers && "$ECHO_TIMEOUT" != 3000 ]]; then
    mkdir -p "$dir"
    cfg="$dir/abuse.yaml"
    sed "s/^Timeout:.*/Timeout: $ECHO_TIMEOUT/" "$config" >"$cfg"
  fi
  start_service "$dir" "$cfg"
  local spid=$service_pid
  poll_rss "$spid" "$dir/rss.txt" &
  local poller=$!
  pids+=("$poller")
  local cpu0
  cpu0=$(cpu_seconds "$spid")
  if [[ "$name" != baseline* ]]; then
    local args=() mode=$name
    case "$name" in
      multipart) args=(--chunked --attackers "$ATTACKERS" --attempt-timeout "$ATTEMPT_TIMEOUT") ;;
      gzip-bomb | gzip-list | chunked | nested-json) args=(--attackers "$ATTACKERS" --attempt-timeout "$ATTEMPT_TIMEOUT") ;;
      echo-slow-readers) args=(--connections "$SLOW_READERS" --interval "$SLOW_INTERVAL") ;;
      heavy-gzip-16-clients)
        mode=gzip-list
        args=(--attackers 16 --attempt-timeout "$ATTEMPT_TIMEOUT")
        ;;
    esac
    local attack_for=$((WARMUP + STEADY + 1))
    timeout -s KILL $((attack_for + ATTEMPT_TIMEOUT + 60)) "${client_on[@]}" "$client" "$mode" \
      --port "$port" --duration "$attack_for" --ready-file "$dir/attack.ready" "${args[@]}" \
      >"$dir/attack.txt" 2>"$dir/attack.err" &
    attack_pid=$!
    pids+=("$attack_pid")
    local i
    # The gzip bomb is deflated before the attack starts.
    for ((i = 0; i < 600; i++)); do
      [[ -e "$dir/attack.ready" ]] && break
      kill -0 "$attack_pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -e "$dir/attack.ready" ]] || {
      cat "$dir/attack.err" >&2
      die "$name: the attack did not start"
    }
    sleep "$WARMUP"
  fi
  log "abuse.sh: $name: well-behaved client for ${STEADY}s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  timeout -s KILL $((STEADY + 40)) "${client_on[@]}" "$client" steady --port "$port" \
    --duration "$STEADY" --rate "$RATE" --connections "$STEADY_CONNECTIONS" >"$dir/steady.txt" \
    2>"$dir/steady.err" || steady_status=$?
  if [[ -n "$attack_pid" ]]; then
    wait "$attack_pid" 2>/dev/null || log "abuse.sh: $name: the attack client ended with status $?"
  fi
  local alive=yes hwm rss_now cpu1
  kill -0 "$spid" 2>/dev/null || alive=no
  hwm=$(status_kb "$spid" VmHWM)
  cpu1=$(cpu_seconds "$spid")
  sleep 1
  rss_now=$(status_kb "$spid" VmRSS)
  local polled median
  polled=$(awk 'BEGIN {m=0} $2>m {m=$2} END {print m}' "$dir/rss.txt")
  median=$(awk '{print $2}' "$dir/rss.txt" | sort -n | awk '{v[NR]=$1} END {print NR ? v[int((NR+1)/2)] : 0}')
  stop_pid "$spid"
  stop_pid "$poller"
  ((steady_status == 0)) || log "abuse.sh: $name: the well-behaved client ended with status $steady_status"
  [[ "$alive" == yes ]] || log "abuse.sh: $name: THE SERVICE HAS EXITED (see $dir/stderr.log)"
  grep -v '^RESULT' "$dir/steady.txt" | sed 's/^/    /' >&2 || true
  [[ -s "$dir/attack.txt" ]] && grep -v '^RESULT' "$dir/attack.txt" | sed 's/^/    /' >&2
  printf '%s hwm=%s polled=%s median=%s after=%s cpu=%s alive=%s p50=%s p99=%s max=%s failed=%s ok=%s issued=%s\n' \
    "$label" "$hwm" "$polled" "$median" "$rss_now" "$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN {printf "%.1f", b-a}')" "$alive" \
    "$(result_field "$dir/steady.txt" p50)" "$(result_field "$dir/steady.txt" p99)" \
    "$(result_field "$dir/steady.txt" max)" "$(result_field "$dir/steady.txt" failed)" \
    "$(result_field "$dir/steady.txt" ok)" "$(result_field "$dir/steady.txt" issued)" >>"$tmp/summary"
}

# What the attacker got back, in a few words, from its RESULT line.
attacker_got() {
  local f="$tmp/$1/attack.txt" r
  r=$(grep '^RESULT' "$f" 2>/dev/null || true)
  [[ -n "$r" ]] || {
    echo "(no report)"
    return
  }
  case "${1%@*}" in
    echo-slow-readers)
      echo "$(result_field "$f" attempts) posts over $(result_field "$f" connections) connections:" \
        "$(result_field "$f" outcomes)"
      ;;
    keepalive)
      echo "peak $(result_field "$f" peak_open) open, $(result_field "$f" open_at_end) at end;" \
        "replies $(result_field "$f" statuses); failures $(result_field "$f" failures); reply p99 $(result_field "$f" p99) ms"
      ;;
    slowloris)
      echo "peak $(result_field "$f" peak_open) open; server ended $(result_field "$f" ended)" \
        "($(result_field "$f" ends)) after $(result_field "$f" life_p50_s) s (p50), $(result_field "$f" life_max_s) s (max)"
      ;;
    *)
      echo "$(result_field "$f" attempts) attempts: $(result_field "$f" outcomes), reply after" \
        "$(result_field "$f" reply_p50_ms) ms (p50) / $(result_field "$f" reply_max_ms) ms (max);" \
        "body sent $(result_field "$f" sent_p50) (p50), reply body up to $(result_field "$f" reply_body_max)"
      ;;
  esac
}

: >"$tmp/summary"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
log "abuse.sh: service on CPUs $server_cpus, clients on CPUs $client_cpus; load average $load_before"
# A second baseline at the end shows how much the machine's own load moved.
labels=()
for c in baseline $cases baseline-end; do
  [[ -n "$base_bin" ]] && labels+=("$c@base")
  labels+=("$c")
done
for c in "${labels[@]}"; do run_case "$c"; done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

field() { awk -v n="$1" -v k="$2" '$1==n {for (i=2;i<=NF;i++) {split($i,kv,"="); if (kv[1]==k) print kv[2]}}' "$tmp/summary"; }
base_p99=$(field baseline p99)

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); service on CPUs $server_cpus, clients on CPUs $client_cpus;" \
  "load average $load_before before, $load_after after."
echo "Well-behaved client: $RATE req/s over $STEADY_CONNECTIONS keep-alive connections for ${STEADY}s," \
  "starting ${WARMUP}s into the attack; latency from each request's due time; a failed request counts as infinitely slow."
echo "Peak RSS = VmHWM of a fresh service per case; median = of VmRSS polled every 100 ms; after = VmRSS 1 s after the attack; CPU = service CPU seconds during the case."
[[ -n "$base_bin" ]] && echo "Rows CASE@base: the same case against BASE_BIN, run just before."
echo
printf '| %-11s | %8s | %8s | %7s | %6s | %9s | %9s | %8s | %6s | %11s | %s |\n' case 'peak RSS' 'median' after CPU 'p99 (ms)' 'base p99' 'max (ms)' failed '200 of due' 'attacker got'
echo '|:------------|---------:|---------:|--------:|-------:|----------:|----------:|---------:|-------:|------------:|:-------------|'
for c in "${labels[@]}"; do
  alive=$(field "$c" alive)
  got=$([[ "$c" == baseline* ]] && echo "-" || attacker_got "$c")
  [[ "$alive" == yes ]] || got="SERVICE EXITED; $got"
  printf '| %-11s | %4s MiB | %4s MiB | %3s MiB | %5ss | %9s | %9s | %8s | %6s | %11s | %s |\n' "$c" \
    "$(mib "$(field "$c" hwm)")" "$(mib "$(field "$c" median)")" "$(mib "$(field "$c" after)")" "$(field "$c" cpu)" "$(field "$c" p99)" \
    "$base_p99" "$(field "$c" max)" "$(field "$c" failed)" "$(field "$c" ok)/$(field "$c" issued)" "$got"
done
echo
echo "Goals: peak RSS < 200 MiB, well-behaved p99 < 10 ms."
awk -v base="$base_p99" '{
  name=$1; hwm=0; p99=""; for (i=2;i<=NF;i++) {split($i,kv,"="); if (kv[1]=="hwm") hwm=kv[2]; if (kv[1]=="p99") p99=kv[2]}
  miss=""
  if (hwm/1024 >= 200) miss=miss sprintf(" peak RSS %.0f MiB", hwm/1024)
  if (p99=="inf" || p99=="nan" || p99+0 >= 10) miss=miss " p99 " p99 " ms"
  if (miss!="") print "  " name ":" miss
}' "$tmp/summary" | sed '1s/^/Missed:\n/'
