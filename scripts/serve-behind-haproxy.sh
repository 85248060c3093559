#!/usr/bin/env bash
# Two nllb-server programs behind HAProxy, all on loopback and unprivileged:
# the servers on --servers' ports, the balancer on --port. With --load N it
# loads the balancer with nllb-server-bench for N seconds per client count,
# prints the figures and stops everything; without, it serves until Ctrl+C.
#
#   scripts/serve-behind-haproxy.sh --model DIR --spm FILE [--bin DIR]
#       [--port 8080] [--servers 5001,5002] [--threads N] [--check-interval MS]
#       [--load SECONDS [--clients 1,4,16]]
#   scripts/serve-behind-haproxy.sh --write-config FILE [--port 8080]
#       [--servers 5001,5002] [--check-interval MS] [--stats-port N]
#
# --bin names the folder of nllb-server and nllb-server-bench: by default the
# build's (build/bin) when it has them, otherwise the installed ones (PATH).
# --threads is each server's (default 0: every core, which two servers on one
# machine then share). The balancer's settings follow the server's own
# limits; docs/deploy.md explains each line.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-2}"; }

model="" spm="" bin="" port=8080 servers=5001,5002 check_ms=1000 threads=0
load_seconds="" clients=1,4,16 write_config="" stats_port=""
while [ $# -gt 0 ]; do
  case "$1" in
    --model) model="$2"; shift 2 ;;
    --spm) spm="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --servers) servers="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --check-interval) check_ms="$2"; shift 2 ;;
    --load) load_seconds="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --write-config) write_config="$2"; shift 2 ;;
    --stats-port) stats_port="$2"; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "serve-behind-haproxy.sh: unknown option $1" >&2; usage ;;
  esac
done
for number in "$port" "$check_ms" "$threads" ${stats_port:+"$stats_port"} ${load_seconds:+"$load_seconds"}; do
  [[ "$number" =~ ^[0-9]+$ ]] || { echo "serve-behind-haproxy.sh: not a whole number: $number" >&2; exit 2; }
done
IFS=, read -r -a server_ports <<< "$servers"
for p in "${server_ports[@]}"; do
  [[ "$p" =~ ^[0-9]+$ ]] || { echo "serve-behind-haproxy.sh: --servers needs ports, not $servers" >&2; exit 2; }
done

# The server refuses a body over 1 MiB, an upload to /translate_file over
# 20 MiB and 64 KiB of form around it, and drops a connection silent for 10 s
# (ServerSettings in tools/server/api_server.h); a long text may translate for
# minutes on two cores. A check every check_ms, two in a row to change state.
haproxy_config() {
  cat <<CONFIG
global
    maxconn 512

defaults
    mode http
    timeout connect 2s
    timeout http-request 10s
    timeout client 15s
    timeout http-keep-alive 10s
    timeout queue 30s
    timeout server 600s
    timeout check 2s
    option http-buffer-request
    retries 3
    option redispatch 1
    retry-on conn-failure empty-response junk-response 503

frontend translate
    bind 127.0.0.1:${port}
    option forwardfor
    http-request deny deny_status 413 if { path /translate_file } { req.hdr_val(content-length) gt 21037056 }
    http-request deny deny_status 413 if !{ path /translate_file } { req.hdr_val(content-length) gt 1048576 }
    default_backend nllb_servers

backend nllb_servers
    balance leastconn
    option httpchk GET /health
    http-check expect status 200
    default-server inter ${check_ms}ms fastinter $((check_ms / 2))ms downinter ${check_ms}ms rise 2 fall 2 maxconn 64
CONFIG
  local i=1
  for p in "${server_ports[@]}"; do
    echo "    server s$i 127.0.0.1:$p check"
    i=$((i + 1))
  done
  if [ -n "$stats_port" ]; then
    cat <<CONFIG

listen stats
    bind 127.0.0.1:${stats_port}
    stats enable
    stats uri /
CONFIG
  fi
}

if [ -n "$write_config" ]; then
  haproxy_config > "$write_config"
  exit 0
fi

[ -n "$model" ] && [ -n "$spm" ] || { echo "serve-behind-haproxy.sh: --model and --spm are required" >&2; usage; }
if [ -z "$bin" ]; then
  bin="$(cd "$(dirname "$0")/.." && pwd)/build/bin"
  [ -x "$bin/nllb-server" ] || bin="$(dirname "$(command -v nllb-server || echo /usr/bin/nllb-server)")"
fi
haproxy="$(command -v haproxy || echo /usr/sbin/haproxy)"
[ -x "$bin/nllb-server" ] || { echo "serve-behind-haproxy.sh: no nllb-server in $bin" >&2; exit 2; }
[ -x "$haproxy" ] || { echo "serve-behind-haproxy.sh: HAProxy is missing (apt-get install haproxy)" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

i=1
for p in "${server_ports[@]}"; do
  # The balancer is every request's peer: its X-Forwarded-For names the client.
  "$bin/nllb-server" --model "$model" --spm "$spm" --port "$p" --threads "$threads" \
    --trusted-proxies 127.0.0.1/32 2> "$work/server-$i.log" &
  pids+=($!)
  i=$((i + 1))
done
haproxy_config > "$work/haproxy.cfg"
"$haproxy" -f "$work/haproxy.cfg" -db 2> "$work/haproxy.log" &
pids+=($!)

# The balancer answers /health with 200 once a server has passed its checks.
balancer_ready() {
  local status
  exec 3<> "/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /health HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
  read -r _ status _ <&3 || true
  exec 3<&-
  [ "$status" = 200 ]
}
for _ in $(seq 600); do
  balancer_ready 2>/dev/null && break
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { cat "$work"/*.log >&2; echo "serve-behind-haproxy.sh: a program stopped" >&2; exit 1; }
  done
  sleep 0.1
done
balancer_ready 2>/dev/null || { cat "$work"/*.log >&2; echo "serve-behind-haproxy.sh: no server became ready" >&2; exit 1; }
echo "Balancing http://127.0.0.1:$port over ${server_ports[*]} (logs in $work)" >&2

if [ -n "$load_seconds" ]; then
  "$bin/nllb-server-bench" --url "http://127.0.0.1:$port" --clients "$clients" --seconds "$load_seconds"
  exit $?
fi
wait -n "${pids[@]}"
