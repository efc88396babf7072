# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, never run on its own): their
# messages, a temporary directory removed on exit, the processes a script
# starts (stopped by PID on exit), the CPU halves for server and clients,
# and the service's ports.
#
#   source "$root/bench/lib.sh"
#   bench_begin load             # the temporary directory's name
#
# Messages start with the script's name.
# After bench_begin: $tmp (removed on exit unless KEEP_TMP=1) and pids (every
# PID appended there is stopped on exit). A script that keeps results
# defines keep_results, which runs on exit after its processes have stopped
# and before $tmp goes.

log() { printf '%s\n' "$*" >&2; }
die() {
  log "${0##*/}: $*"
  exit 1
}

bench_begin() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tolvaran-$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# SIGTERM, then SIGKILL after 5 s; reaps the process either way.
stop_pid() {
  local pid=$1 i
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null || true
    return 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

stop_all() {
  local pid
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  pids=()
}

bench_cleanup() {
  stop_all
  if declare -F keep_results >/dev/null; then keep_results; fi
  if [[ "${KEEP_TMP:-}" == 1 ]]; then log "${0##*/}: kept $tmp"; else rm -rf "$tmp"; fi
}

# Expands an affinity list such as "0-3,6,8-9" into one CPU per word.
expand_cpus() {
  local part parts cpu_list=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then
      mapfile -t -O "${#cpu_list[@]}" cpu_list < <(seq "${part%-*}" "${part#*-}")
    else
      cpu_list+=("$part")
    fi
  done
  echo "${cpu_list[@]}"
}

# Splits the CPUs this script may run on: the first half for the server,
# the rest for the clients, so that load from either falls on its own
# CPUs. Sets server_cpus and client_cpus (lists for taskset -c),
# server_ncpu and client_ncpu.
# shellcheck disable=SC2034  # read by the scripts that source this file
split_cpus() {
  local cpus ncpu half
  read -ra cpus <<<"$(expand_cpus "$(taskset -cp $$ | sed 's/.*: //')")"
  ncpu=${#cpus[@]}
  if ((ncpu >= 2)); then
    half=$((ncpu / 2))
    server_cpus=$(IFS=,; echo "${cpus[*]:0:half}")
    client_cpus=$(IFS=,; echo "${cpus[*]:half}")
    server_ncpu=$half
    client_ncpu=$((ncpu - half))
  else
    log "${0##*/}: one CPU only: server and clients share it"
    server_cpus=${cpus[0]}
    client_cpus=${cpus[0]}
    server_ncpu=1
    client_ncpu=1
  fi
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

config_port() { sed -n 's/^Port:[[:space:]]*\([0-9]*\).*/\1/p' "$1" | head -1; }

# wait_for_port PORT PID NAME [STDERR_FILE]: up to 10 s for the server to
# accept; dies if it exits first, showing STDERR_FILE when given.
wait_for_port() {
  local port=$1 pid=$2 name=$3 errors=${4:-} i
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      if [[ -n "$errors" ]]; then cat "$errors" >&2; fi
      die "$name exited at start"
    fi
    port_in_use "$port" && return 0
    sleep 0.1
  done
  die "$name did not listen on 127.0.0.1:$port within 10 s"
}

# The median of the numbers on standard input, one per line ("nan" if none).
median() { sort -g | awk '{v[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
