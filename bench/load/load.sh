#!/usr/bin/env bash
# Load benchmark of the running service against nginx on the same machine.
#
#   bench/load/load.sh [http|idle|all]     (default: http)
#
# http: wrk posts a ClueAddReq to /tolvaran/clue/add on five servers: the
#   service in its default configuration (bench/load/load-default.yaml: console
#   log, standard output to a file), in file log mode (bench/load/load.yaml), with
#   every pipeline stage off (bench/load/load-identity.yaml), nginx answering
#   `return 200 'null'` with its access log on, and a bare Beast server of
#   ours (bench/load/bare_beast_server.cpp: 200 null, no routing, no log), at each
#   connection count, RUNS times each, the servers taking turns so that noise
#   from other work on the machine falls on all of them alike. Prints the
#   medians side by side with the server CPU time per request.
# idle: opens IDLE_CONNECTIONS keep-alive connections to the service
#   (bench/load/idle.yaml), one request on each, holds them idle, sends a second
#   round, and reports every failure (build/bench/idle_connections).
#
# Builds nothing: run `make build` first. Installs wrk and nginx from Debian
# packages when missing. Everything it starts is stopped by its PID on exit,
# and its temporary directory (logs included) is removed.
#
# Environment (defaults in brackets):
#   TOLVARAN_BIN      [build/api/tolvaran]   the service binary
#   BEAST_BIN         [<TOLVARAN_BIN's build dir>/bench/bare_beast_server]
#   IDLE_BIN          [<TOLVARAN_BIN's build dir>/bench/idle_connections]
#   CONNECTIONS       ["64 256"]             wrk connection counts
#   RUNS              [3]                    measured runs per server and count
#   DURATION          [10]                   seconds per measured run
#   WARMUP            [2]                    seconds of unmeasured warm-up per server and count
#   TARGETS           ["default file identity beast nginx"]; default-base,
#                     file-base and identity-base run BASE_BIN instead, on
#                     the config's port + 100, for a before/after comparison
#                     in one invocation
#   BASE_BIN          []                     an earlier build of the service
#                     default-jemalloc and default-mimalloc run TOLVARAN_BIN
#                     with JEMALLOC_LIB or MIMALLOC_LIB preloaded (LD_PRELOAD),
#                     on the config's port + 200 and + 300, to weigh allocators
#                     without a rebuild
#   JEMALLOC_LIB      [/usr/lib/x86_64-linux-gnu/libjemalloc.so.2]  (Debian libjemalloc2)
#   JEMALLOC_CONF     []                     MALLOC_CONF of the default-jemalloc target only
#                                            (e.g. narenas:1; a service linked with jemalloc reads it too)
#   MIMALLOC_LIB      [/usr/lib/x86_64-linux-gnu/libmimalloc.so.2]  (Debian libmimalloc2.0)
#   PORT_OFFSET       [0]                    added to the service ports of the configs, for a
#                                            machine where another run holds them
#   NGINX_PORT        [28883]                (the service ports are in the bench configs)
#   BEAST_PORT        [28884]
#   IDLE_CONNECTIONS  [10000]
#   IDLE_HOLD         [5]                    seconds the connections stay idle
#   IDLE_PHASE_TIMEOUT [30]                  bound on each of connect, round 1, round 2
#   SERVER_NOFILE     []                     descriptor limit for the service in idle mode
#                                            (e.g. 1024, to see the service at a low limit)
#   RESULTS_DIR       []                     keep wrk's raw reports there
#   KEEP_TMP          []                     1: keep the temporary directory
set -euo pipefail

mode=${1:-http}
case "$mode" in http | idle | all) ;; *)
  echo "usage: $0 [http|idle|all]" >&2
  exit 2
  ;;
esac

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bench="$root/bench/load"

TOLVARAN_BIN=${TOLVARAN_BIN:-build/api/tolvaran}
# The idle client of the same build tree as the service.
IDLE_BIN=${IDLE_BIN:-$(dirname "$(dirname "$TOLVARAN_BIN")")/bench/idle_connections}
BEAST_BIN=${BEAST_BIN:-$(dirname "$(dirname "$TOLVARAN_BIN")")/bench/bare_beast_server}
CONNECTIONS=${CONNECTIONS:-"64 256"}
RUNS=${RUNS:-3}
DURATION=${DURATION:-10}
WARMUP=${WARMUP:-2}
TARGETS=${TARGETS:-"default file identity beast nginx"}
NGINX_PORT=${NGINX_PORT:-28883}
BEAST_PORT=${BEAST_PORT:-28884}
IDLE_CONNECTIONS=${IDLE_CONNECTIONS:-10000}
IDLE_HOLD=${IDLE_HOLD:-5}
IDLE_PHASE_TIMEOUT=${IDLE_PHASE_TIMEOUT:-30}
SERVER_NOFILE=${SERVER_NOFILE:-}
RESULTS_DIR=${RESULTS_DIR:-}
KEEP_TMP=${KEEP_TMP:-}
BASE_BIN=${BASE_BIN:-}
JEMALLOC_LIB=${JEMALLOC_LIB:-/usr/lib/x86_64-linux-gnu/libjemalloc.so.2}
MIMALLOC_LIB=${MIMALLOC_LIB:-/usr/lib/x86_64-linux-gnu/libmimalloc.so.2}
JEMALLOC_CONF=${JEMALLOC_CONF:-}
PORT_OFFSET=${PORT_OFFSET:-0}

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_begin load

# ---------------------------------------------------------------- tools

need_packages=()
command -v wrk >/dev/null || need_packages+=(wrk)
[[ -x /usr/sbin/nginx ]] || command -v nginx >/dev/null || need_packages+=(nginx)
if ((${#need_packages[@]} > 0)); then
  log "load.sh: installing ${need_packages[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends "${need_packages[@]}" ||
    { apt-get update -q && apt-get install -y -q --no-install-recommends "${need_packages[@]}"; }
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# ---------------------------------------------------------------- CPUs

split_cpus

# ---------------------------------------------------------------- servers

# shifted_config CONFIG OFFSET PREFIX: a copy of CONFIG in the temporary
# directory whose port is OFFSET higher (CONFIG itself when OFFSET is 0).
# Prints the path to use.
shifted_config() {
  local config=$1 offset=$2 prefix=$3 copy port
  if ((offset == 0)); then
    echo "$config"
    return
  fi
  copy="$tmp/$prefix$(basename "$config")"
  port=$(config_port "$config")
  sed "s/^Port:[[:space:]]*[0-9]*/Port: $((port + offset))/" "$config" >"$copy"
  echo "$copy"
}
# The config of the current build (PORT_OFFSET) and of the earlier one (100 more).
service_config() { shifted_config "$1" "$PORT_OFFSET" shifted-; }
base_config() { shifted_config "$1" $((PORT_OFFSET + 100)) base-; }

# start_tolvaran NAME CONFIG [BIN [PRELOAD [MALLOC_CONF]]]: runs the service pinned to the server CPUs
# in a working directory of its own, so the configs' relative log path lands
# in the temporary directory. Sets started_pid.
start_tolvaran() {
  local name=$1 config=$2 port dir
  local service_bin=${3:-$TOLVARAN_BIN} preload=${4:-} malloc_conf=${5:-}
  port=$(config_port "$config")
  [[ -x "$service_bin" ]] || die "no service binary at $service_bin: run \`make build\` or set TOLVARAN_BIN/BASE_BIN"
  port_in_use "$port" && die "port $port (from $config) is already in use"
  dir="$tmp/$name"
  mkdir -p "$dir"
  local bin
  bin=$(cd "$(dirname "$service_bin")" && pwd)/$(basename "$service_bin")
  (
    cd "$dir"
    if [[ -n "$SERVER_NOFILE" ]]; then ulimit -n "$SERVER_NOFILE"; fi
    if [[ -n "$preload" ]]; then export LD_PRELOAD=$preload; fi
    if [[ -n "$malloc_conf" ]]; then export MALLOC_CONF=$malloc_conf; fi
    exec taskset -c "$server_cpus" "$bin" -f "$config" >>stdout.log 2>stderr.log
  ) &
  started_pid=$!
  pids+=("$started_pid")
  wait_for_port "$port" "$started_pid" "$name" || true
  if ! kill -0 "$started_pid" 2>/dev/null; then
    cat "$dir/stderr.log" >&2
    die "$name exited at start"
  fi
}

start_nginx() {
  local dir="$tmp/nginx"
  port_in_use "$NGINX_PORT" && die "port $NGINX_PORT (NGINX_PORT) is already in use"
  mkdir -p "$dir/conf" "$dir/logs"
  # Same shape as the service: one worker per server CPU, one listening socket
  # per worker (reuseport). keepalive_requests is raised from its default of
  # 1000 because the service never closes a busy keep-alive connection; with
  # the default nginx would reconnect every 1000 requests.
  cat >"$dir/conf/nginx.conf" <<EOF
worker_processes $server_ncpu;
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events {
  worker_connections 20000;
}
http {
  # No buffer= parameter: each entry is written when its request ends.
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX_PORT reuseport;
    location / {
      default_type application/json;
      return 200 'null';
    }
  }
}
EOF
  taskset -c "$server_cpus" "$NGINX" -p "$dir" -c "$dir/conf/nginx.conf" -e "$dir/logs/error.log" \
    >"$dir/stdout.log" 2>&1 &
  started_pid=$!
  pids+=("$started_pid")
  wait_for_port "$NGINX_PORT" "$started_pid" nginx
}

start_beast() {
  local dir="$tmp/beast"
  [[ -x "$BEAST_BIN" ]] || die "no bare Beast server at $BEAST_BIN: run \`make build\` (bench enabled) or set BEAST_BIN"
  port_in_use "$BEAST_PORT" && die "port $BEAST_PORT (BEAST_PORT) is already in use"
  mkdir -p "$dir"
  taskset -c "$server_cpus" "$BEAST_BIN" "$BEAST_PORT" >"$dir/stdout.log" 2>"$dir/stderr.log" &
  started_pid=$!
  pids+=("$started_pid")
  wait_for_port "$BEAST_PORT" "$started_pid" "bare Beast server"
}

# Bytes in a server's log files (standard output included: the default
# configuration logs there); truncated between runs so the disk stays
# bounded (the files are opened for appending, so writers carry on).
log_bytes() { find "$1" -type f -name '*.log' ! -name 'stderr.log' -printf '%s\n' 2>/dev/null | awk '{s+=$1} END {print s+0}'; }
truncate_logs() { find "$1" -type f -name '*.log' ! -name 'stderr.log' -exec truncate -s 0 {} + 2>/dev/null || true; }

# CPU time (user + system, in clock ticks) of a server process and its
# children (nginx's workers), from /proc.
cpu_ticks() {
  local pid=$1 p total=0 t
  for p in $pid $(pgrep -P "$pid" 2>/dev/null); do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
    total=$((total + t))
  done
  echo "$total"
}
CLK_TCK=$(getconf CLK_TCK)

# ---------------------------------------------------------------- http mode


run_http() {
  local -A port logdir label spid
  local t
  for t in $TARGETS; do
    case "$t" in
      default)
        local yaml
        yaml=$(service_config "$bench/load-default.yaml")
        start_tolvaran default "$yaml"
        port[$t]=$(config_port "$yaml")
        logdir[$t]="$tmp/default"
        label[$t]="tolvaran default"
        ;;
      file | full)
        local yaml
        yaml=$(service_config "$bench/load.yaml")
        start_tolvaran "$t" "$yaml"
        port[$t]=$(config_port "$yaml")
        logdir[$t]="$tmp/$t/logs"
        label[$t]="tolvaran file log"
        ;;
      identity)
        local yaml
        yaml=$(service_config "$bench/load-identity.yaml")
        start_tolvaran identity "$yaml"
        port[$t]=$(config_port "$yaml")
        logdir[$t]="$tmp/identity/logs"
        label[$t]="tolvaran identity"
        ;;
      default-base | file-base | identity-base)
        [[ -n "$BASE_BIN" ]] || die "target $t needs BASE_BIN"
        local base_yaml
        case "$t" in
          default-base) base_yaml=$(base_config "$bench/load-default.yaml") ;;
          file-base) base_yaml=$(base_config "$bench/load.yaml") ;;
          identity-base) base_yaml=$(base_config "$bench/load-identity.yaml") ;;
        esac
        start_tolvaran "$t" "$base_yaml" "$BASE_BIN"
        port[$t]=$(config_port "$base_yaml")
        if [[ "$t" == default-base ]]; then logdir[$t]="$tmp/$t"; else logdir[$t]="$tmp/$t/logs"; fi
        label[$t]="before: ${t%-base}"
        ;;
      default-jemalloc | default-mimalloc)
        local lib=$JEMALLOC_LIB offset=200 yaml conf=$JEMALLOC_CONF
        if [[ "$t" == default-mimalloc ]]; then lib=$MIMALLOC_LIB offset=300 conf=; fi
        [[ -r "$lib" ]] || die "target $t needs $lib (Debian libjemalloc2 / libmimalloc2.0)"
        yaml=$(shifted_config "$bench/load-default.yaml" $((PORT_OFFSET + offset)) "$t-")
        start_tolvaran "$t" "$yaml" "$TOLVARAN_BIN" "$lib" "$conf"
        port[$t]=$(config_port "$yaml")
        logdir[$t]="$tmp/$t"
        label[$t]="${t#default-} preloaded"
        ;;
      beast)
        start_beast
        port[$t]=$BEAST_PORT
        logdir[$t]="$tmp/beast"
        label[$t]="bare Beast server"
        ;;
      nginx)
        start_nginx
        port[$t]=$NGINX_PORT
        logdir[$t]="$tmp/nginx/logs"
        label[$t]="nginx return 200"
        ;;
      *) die "unknown target $t (default, file, identity, beast, nginx, *-base)" ;;
    esac
    spid[$t]=$started_pid
  done

  # One request each, shown once, so a wrong reply is seen before timing it.
  local body='{"cluesSource":"a","clueName":"b","summary":"c","followUpTime":1,"types":2,"user":["x"]}'
  for t in $TARGETS; do
    local reply
    reply=$(curl -s -m 5 -o - -w ' [%{http_code}]' -H 'Content-Type: application/json' \
      -H 'base_user_id: 1' --data "$body" "http://127.0.0.1:${port[$t]}/tolvaran/clue/add" || true)
    log "load.sh: ${label[$t]} replies: $reply"
    truncate_logs "${logdir[$t]}"
  done

  log "load.sh: server CPUs $server_cpus, wrk CPUs $client_cpus; $RUNS x ${DURATION}s per point"
  local load_before
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  local raw="$tmp/results.txt"
  : >"$raw"
  local c r line out wrk_threads
  for c in $CONNECTIONS; do
    wrk_threads=$((client_ncpu < c ? client_ncpu : c))
    for t in $TARGETS; do
      timeout $((WARMUP + 30)) taskset -c "$client_cpus" wrk -t "$wrk_threads" -c "$c" -d "${WARMUP}s" \
        -s "$bench/clue_add.lua" "http://127.0.0.1:${port[$t]}/tolvaran/clue/add" >/dev/null
    done
    for ((r = 1; r <= RUNS; r++)); do
      for t in $TARGETS; do
        truncate_logs "${logdir[$t]}"
        out="$tmp/wrk-$t-$c-$r.txt"
        local ticks_before ticks_after
        ticks_before=$(cpu_ticks "${spid[$t]}")
        timeout $((DURATION + 30)) taskset -c "$client_cpus" wrk -t "$wrk_threads" -c "$c" \
          -d "${DURATION}s" --latency -s "$bench/clue_add.lua" \
          "http://127.0.0.1:${port[$t]}/tolvaran/clue/add" >"$out" ||
          log "load.sh: wrk failed for $t at $c connections (run $r)"
        ticks_after=$(cpu_ticks "${spid[$t]}")
        line=$(grep '^RESULT' "$out" || echo "RESULT rps=0 p50=0 p99=0 requests=0 connect=0 read=0 write=0 status=0 timeout=0")
        line="$line logbytes=$(log_bytes "${logdir[$t]}") cputicks=$((ticks_after - ticks_before))"
        echo "$t $c $r ${line#RESULT }" >>"$raw"
        log "  $t c=$c run $r: ${line#RESULT }"
      done
    done
  done
  if [[ -n "$RESULTS_DIR" ]]; then
    mkdir -p "$RESULTS_DIR"
    cp "$tmp"/wrk-*.txt "$raw" "$RESULTS_DIR"/
  fi

  # Raw lines: target conns run rps=.. p50=.. p99=.. requests=.. connect=..
  # read=.. write=.. status=.. timeout=.. logbytes=..
  field() { awk -v t="$1" -v c="$2" -v k="$3" '$1==t && $2==c {for (i=4;i<=NF;i++) {split($i,kv,"="); if (kv[1]==k) print kv[2]}}' "$raw"; }
  errors() { awk -v t="$1" -v c="$2" '$1==t && $2==c {for (i=4;i<=NF;i++) {split($i,kv,"="); if (kv[1] ~ /^(connect|read|write|status|timeout)$/) s+=kv[2]}} END {print s+0}' "$raw"; }

  echo
  echo "Medians of $RUNS runs of ${DURATION}s; server on CPUs $server_cpus ($server_ncpu workers), wrk on CPUs $client_cpus."
  echo "Latencies in ms; errors = wrk socket errors + non-2xx replies, summed over the runs."
  echo "The machine is shared: load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after."
  echo
  echo "CPU/req: server CPU time (user + system, all its threads and processes) per request, in us."
  echo
  printf '| %5s | %-18s | %10s | %7s | %7s | %8s | %8s | %8s | %6s | %9s |\n' conns server 'req/s' p50 p99 'CPU/req' 'x nginx' 'x beast' errors 'log B/req'
  echo '|------:|:-------------------|-----------:|--------:|--------:|---------:|---------:|---------:|-------:|----------:|'
  local rps p50 p99 ref bref ratio bratio reqs lb per cpu
  for c in $CONNECTIONS; do
    ref=""
    bref=""
    [[ " $TARGETS " == *" nginx "* ]] && ref=$(field nginx "$c" rps | median)
    [[ " $TARGETS " == *" beast "* ]] && bref=$(field beast "$c" rps | median)
    for t in $TARGETS; do
      rps=$(field "$t" "$c" rps | median)
      p50=$(field "$t" "$c" p50 | median)
      p99=$(field "$t" "$c" p99 | median)
      reqs=$(field "$t" "$c" requests | median)
      lb=$(field "$t" "$c" logbytes | median)
      # Per-run CPU per request first, then the median of those.
      cpu=$(awk -v t="$t" -v c="$c" -v hz="$CLK_TCK" '$1==t && $2==c {n=0; k=0; for (i=4;i<=NF;i++) {split($i,kv,"="); if (kv[1]=="requests") n=kv[2]; if (kv[1]=="cputicks") k=kv[2]} if (n>0) printf "%.2f\n", k/hz*1e6/n}' "$raw" | median)
      per=$(awk -v b="$lb" -v n="$reqs" 'BEGIN {printf (n>0 ? "%.0f" : "-"), (n>0 ? b/n : 0)}')
      ratio=$(awk -v a="$rps" -v b="$ref" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "-"}')
      bratio=$(awk -v a="$rps" -v b="$bref" 'BEGIN {if (b>0) printf "%.2f", a/b; else print "-"}')
      printf '| %5s | %-18s | %10.0f | %7.2f | %7.2f | %8s | %8s | %8s | %6s | %9s |\n' "$c" "${label[$t]}" "$rps" \
        "$(awk -v v="$p50" 'BEGIN {print v/1000}')" "$(awk -v v="$p99" 'BEGIN {print v/1000}')" \
        "$cpu" "$ratio" "$bratio" "$(errors "$t" "$c")" "$per"
    done
  done
  echo
  echo "Per run (req/s p50 p99 in us):"
  awk '{printf "  %-8s c=%-4s run %s:", $1, $2, $3; for (i=4;i<=6;i++) printf " %s", $i; print ""}' "$raw"
}

# ---------------------------------------------------------------- idle mode

run_idle() {
  [[ -x "$IDLE_BIN" ]] || die "no idle client at $IDLE_BIN: build it with \`make build\` (bench enabled) or set IDLE_BIN"
  local config port status=0
  config=$(service_config "$bench/idle.yaml")
  port=$(config_port "$config")
  start_tolvaran idle "$config"
  local pid=$started_pid
  echo
  echo "Service descriptor limit: $(awk '/Max open files/ {print "soft " $4 ", hard " $5}' /proc/$pid/limits)" \
    "(shell \`ulimit -n\`: $(ulimit -n)); server CPUs $server_cpus, client CPUs $client_cpus."
  timeout $((IDLE_HOLD + 3 * IDLE_PHASE_TIMEOUT + 60)) taskset -c "$client_cpus" "$IDLE_BIN" \
    --port "$port" --connections "$IDLE_CONNECTIONS" --hold "$IDLE_HOLD" \
    --phase-timeout "$IDLE_PHASE_TIMEOUT" --server-pid "$pid" || status=$?
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the service has exited during the idle run"
    status=1
  fi
  local accept_errors
  accept_errors=$(cat "$tmp/idle"/logs/*.log 2>/dev/null | grep -c 'Accept error' || true)
  echo "service log: $accept_errors \"Accept error\" entries"
  if ((accept_errors > 0)); then
    cat "$tmp/idle"/logs/*.log | grep 'Accept error' | head -3
  fi
  return "$status"
}

status=0
case "$mode" in
  http) run_http ;;
  idle) run_idle || status=$? ;;
  all)
    run_http
    stop_all
    run_idle || status=$?
    ;;
esac
exit "$status"
