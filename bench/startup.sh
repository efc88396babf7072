#!/usr/bin/env bash
# Start-up time and idle footprint of the service (see bench/README.md,
# "Process figures").
#
#   bench/startup.sh                  # identity configuration, 10 starts
#   CONFIG=bench/load-default.yaml bench/startup.sh
#
# Starts the service RUNS times with a temporary working directory, each
# time timing exec until its port accepts (build/bench/startup_probe), and
# after the last start reports its idle resident memory (anonymous and
# file-backed), threads and mapped shared objects. The service runs on
# CPUS (default: the first half of the allowed CPUs, as load.sh does), so
# it starts one worker per CPU there. Builds nothing: `make build` first.
#
# Environment (defaults in brackets):
#   TOLVARAN_BIN  [build/api/tolvaran]
#   PROBE_BIN     [<TOLVARAN_BIN's build dir>/bench/startup_probe]
#   CONFIG        [bench/load-identity.yaml]
#   PORT          [the config's "Port"]  the service runs on a copy of the
#                 config with this port, for a machine where another run
#                 holds the config's
#   RUNS          [10]
#   SETTLE_MS     [2000]   idle time before the footprint is read
#   CPUS          [first half of the allowed CPUs]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

TOLVARAN_BIN=${TOLVARAN_BIN:-build/api/tolvaran}
PROBE_BIN=${PROBE_BIN:-$(dirname "$(dirname "$TOLVARAN_BIN")")/bench/startup_probe}
CONFIG=${CONFIG:-bench/load-identity.yaml}
RUNS=${RUNS:-10}
SETTLE_MS=${SETTLE_MS:-2000}

for f in "$TOLVARAN_BIN" "$PROBE_BIN" "$CONFIG"; do
  [ -e "$f" ] || { echo "startup.sh: $f not found (make build first)" >&2; exit 2; }
done
bin=$(realpath "$TOLVARAN_BIN")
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

dir=$(mktemp -d /tmp/tolvaran-startup.XXXXXX)
trap 'rm -rf "$dir"' EXIT
if [ -n "${PORT:-}" ]; then
  sed "s/^Port:.*/Port: $PORT/" "$config" >"$dir/config.yaml"
  config=$dir/config.yaml
fi

echo "startup.sh: $bin -f $config, port $port, CPUs $CPUS, $RUNS starts, load average $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c "$CPUS" "$PROBE_BIN" --port "$port" --runs "$RUNS" --settle-ms "$SETTLE_MS" \
  --dir "$dir" -- "$bin" -f "$config"
