#!/usr/bin/env bash
# Start-up time and idle footprint of the service (see bench/README.md,
# "Start-up and idle footprint").
#
#   bench/startup/startup.sh                                  # identity configuration, 10 starts
#   CONFIG=bench/load/load-default.yaml bench/startup/startup.sh
#   BASE_BIN=old-build/api/tolvaran BEAST=1 bench/startup/startup.sh
#
# Starts the service RUNS times with a temporary working directory, each
# time timing exec until its port accepts (build/bench/startup_probe), and
# then once more to read its idle resident memory (anonymous and
# file-backed), threads and mapped shared objects. With BASE_BIN (an earlier
# build) and BEAST=1 (the bare Beast server of the load benchmark, the floor
# of our own stack) the targets take turns start by start, so the machine's
# load falls on all of them alike. Everything runs on CPUS (default: the
# first half of the allowed CPUs, as load.sh does), so the service starts
# one worker per CPU there. Builds nothing: `make build` first.
#
# Environment (defaults in brackets):
#   TOLVARAN_BIN  [build/api/tolvaran]
#   BASE_BIN      []        an earlier build, compared start by start
#   BEAST         []        1: the bare Beast server too
#   PROBE_BIN     [<TOLVARAN_BIN's build dir>/bench/startup_probe]
#   BEAST_BIN     [<TOLVARAN_BIN's build dir>/bench/bare_beast_server]
#   CONFIG        [bench/load/load-identity.yaml]
#   PORT          [the config's "Port"]  the service runs on a copy of the
#                 config with this port, for a machine where another run
#                 holds the config's; the Beast server uses PORT + 2
#   RUNS          [10]      timed starts per target
#   SETTLE_MS     [2000]    idle time before the footprint is read
#   CPUS          [first half of the allowed CPUs]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

TOLVARAN_BIN=${TOLVARAN_BIN:-build/api/tolvaran}
build_dir=$(dirname "$(dirname "$TOLVARAN_BIN")")
PROBE_BIN=${PROBE_BIN:-$build_dir/bench/startup_probe}
BEAST_BIN=${BEAST_BIN:-$build_dir/bench/bare_beast_server}
BASE_BIN=${BASE_BIN:-}
BEAST=${BEAST:-}
CONFIG=${CONFIG:-bench/load/load-identity.yaml}
RUNS=${RUNS:-10}
SETTLE_MS=${SETTLE_MS:-2000}

need=("$TOLVARAN_BIN" "$PROBE_BIN" "$CONFIG")
[ -n "$BASE_BIN" ] && need+=("$BASE_BIN")
[ -n "$BEAST" ] && need+=("$BEAST_BIN")
for f in "${need[@]}"; do
  [ -e "$f" ] || { echo "startup.sh: $f not found (make build first)" >&2; exit 2; }
done
config=$(realpath "$CONFIG")
port=${PORT:-$(sed -n 's/^Port:[[:space:]]*\([0-9]*\).*/\1/p' "$config")}
[ -n "$port" ] || { echo "startup.sh: no Port in $config" >&2; exit 2; }

if [ -z "${CPUS:-}" ]; then
  allowed=$(taskset -cp $$ | sed 's/.*: //')
  # Expand "0-3,6" into a list and keep the first half.
  read -ra cpus <<<"$(echo "$allowed" | tr ',' '\n' | while IFS=- read -r a b; do
    seq "$a" "${b:-$a}"; done | tr '\n' ' ')"
  half=$(( ${#cpus[@]} / 2 )); [ "$half" -ge 1 ] || half=1
  CPUS=$(IFS=,; echo "${cpus[*]:0:half}")
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvaran-startup.XXXXXX")
trap 'rm -rf "$dir"' EXIT
if [ -n "${PORT:-}" ]; then
  sed "s/^Port:.*/Port: $PORT/" "$config" >"$dir/config.yaml"
  config=$dir/config.yaml
fi

# name|port|command...
targets=("service|$port|$(realpath "$TOLVARAN_BIN") -f $config")
[ -n "$BASE_BIN" ] && targets+=("before|$port|$(realpath "$BASE_BIN") -f $config")
[ -n "$BEAST" ] && targets+=("bare Beast|$((port + 2))|$(realpath "$BEAST_BIN") $((port + 2))")

probe() {  # port settle-ms command...
  local p=$1 settle=$2
  shift 2
  # shellcheck disable=SC2068 # the command is split on purpose
  taskset -c "$CPUS" "$PROBE_BIN" --port "$p" --runs 1 --settle-ms "$settle" --dir "$dir" -- $@
}

echo "startup.sh: $CONFIG, port $port, CPUs $CPUS, $RUNS starts per target," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times
for ((i = 0; i < RUNS; i++)); do
  for t in "${targets[@]}"; do
    IFS='|' read -r name p cmd <<<"$t"
    ms=$(probe "$p" 0 "$cmd" | sed -n 's/^start  1: \([0-9.]*\) ms$/\1/p')
    [ -n "$ms" ] || { echo "startup.sh: $name failed to start (see $dir/startup_probe.out)" >&2; exit 1; }
    times[$name]+="$ms "
  done
done
for t in "${targets[@]}"; do
  IFS='|' read -r name p cmd <<<"$t"
  footprint=$(probe "$p" "$SETTLE_MS" "$cmd" | sed -n 's/^idle: //p')
  echo "${times[$name]}" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk -v name="$name" -v fp="$footprint" '
    { v[NR] = $1 }
    END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-11s start to listening: median %.2f ms (min %.2f, max %.2f, %d starts); idle: %s\n",
        name, m, v[1], v[NR], NR, fp
    }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
