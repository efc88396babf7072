#!/usr/bin/env bash
# Installs the build tree given as $1 into a temporary prefix, starts the
# installed binary with an OTLP exporter configured and checks that it maps
# the exporter module installed beside it (the loader would also find the
# build tree's copy, so the mapped path is what tells them apart), that
# nothing reports a load failure and that the service answers a request.
set -euo pipefail
build=$(cd "$1" && pwd -P)
prefix=$(cd "$(mktemp -d)" && pwd -P)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$prefix/out" "$prefix/err"; do [ -f "$f" ] && { echo "== $f" >&2; cat "$f" >&2; }; done
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tolvaran bin/libtolvaran_exporters.so etc/tolvaran.yaml etc/tolvaran.full.yaml; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done

# Port 0: the system picks a free port; 127.0.0.1:9 (discard) takes no
# spans, and nothing is sent before a sampled request ends anyway.
cat >"$prefix/etc/otlp.yaml" <<'YAML'
Name: install-check
Host: 127.0.0.1
Port: 0
Telemetry:
  Endpoint: 127.0.0.1:9
  Batcher: otlphttp
YAML

cd "$prefix"
./bin/tolvaran -f etc/otlp.yaml >out 2>err &
pid=$!

# The port the process listens on, from its own sockets.
listening_port() {
  local inodes
  inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
  [ -n "$inodes" ] || return 1
  local hex
  hex=$(awk -v inodes="$inodes" 'BEGIN { n = split(inodes, list, "\n"); for (i = 1; i <= n; i++) want[list[i]] = 1 }
    $4 == "0A" && ($10 in want) { split($2, a, ":"); print a[2]; exit }' /proc/net/tcp /proc/net/tcp6)
  [ -n "$hex" ] || return 1
  echo $((16#$hex))
}

port=""
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || fail "the installed service ended"
  port=$(listening_port || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || fail "the installed service does not listen"

module="$prefix/bin/libtolvaran_exporters.so"
grep -qF "$module" "/proc/$pid/maps" || fail "$module is not loaded: $(grep -o '/[^ ]*tolvaran_exporters[^ ]*' "/proc/$pid/maps" | sort -u)"
if grep -q "cannot load the exporter module" out err; then fail "a module load failure was reported"; fi

exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'POST /tolvaran/clue/add HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' >&3
reply=$(cat <&3)
exec 3<&-
case "$reply" in
  "HTTP/1.1 400 "*'field "base_user_id" is not set'*) ;;
  *) fail "unexpected reply: $reply" ;;
esac
echo "installed service on port $port loaded $module"
