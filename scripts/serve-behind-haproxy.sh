#!/usr/bin/env bash
# Two nllb-server programs behind HAProxy, all on loopback and unprivileged:
# the servers on --servers' ports, the balancer on --port. With --load N it
# loads the balancer with nllb-server-bench for N seconds per client count,
# prints the figures and stops everything; without, it serves until Ctrl+C.
#
#   scripts/serve-behind-haproxy.sh --model DIR --spm FILE [--bin DIR]
#       [--port 8080] [--servers 5001,5002] [--threads N] [--check-interval MS]
#       [--with-redis [--redis-port 6390]] [--load SECONDS [--clients 1,4,16]]
#       [-- SERVER OPTIONS...]
#   scripts/serve-behind-haproxy.sh --write-config FILE [--port 8080]
#       [--servers 5001,5002] [--check-interval MS] [--stats-port N]
#
# --bin names the folder of nllb-server and nllb-server-bench: by default the
# build's (build/bin) when it has them, otherwise the installed ones (PATH).
# --threads is each server's (default 0: every core, which two servers on one
# machine then share). Options after -- go to every server. --with-redis
# starts a redis-server for them and gives each --shared-storage. A server
# that exits is started again on its port; HAProxy's checks take it back once
# its /health says ok. SIGHUP restarts the servers one after another, each
# once the one before is back in service (a rolling restart). Every process
# id is printed, and the logs stay in the printed folder. The balancer's
# settings follow the server's own limits; docs/deploy.md explains each line.
set -euo pipefail

usage() { sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-2}"; }

model="" spm="" bin="" port=8080 servers=5001,5002 check_ms=1000 threads=0
load_seconds="" clients=1,4,16 write_config="" stats_port="" with_redis="" redis_port=6390
server_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; server_options=("$@"); break ;;
    --with-redis) with_redis=1; shift ;;
    --redis-port) redis_port="$2"; shift 2 ;;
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
for number in "$port" "$check_ms" "$threads" "$redis_port" ${stats_port:+"$stats_port"} ${load_seconds:+"$load_seconds"}; do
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

redis_server="$(command -v redis-server || echo /usr/bin/redis-server)"
[ -z "$with_redis" ] || [ -x "$redis_server" ] || { echo "serve-behind-haproxy.sh: redis-server is missing (apt-get install redis-server)" >&2; exit 2; }

work="$(mktemp -d -t nllb-balancer-XXXXXX)"
server_pids=() other_pids=() stopping=""
stop_all() {
  stopping=1
  for pid in "${server_pids[@]}" "${other_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}" "${other_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  echo "serve-behind-haproxy.sh: stopped; the logs stay in $work" >&2
}
trap stop_all EXIT
trap 'exit 130' INT TERM

if [ -n "$with_redis" ]; then
  "$redis_server" --port "$redis_port" --bind 127.0.0.1 --dir "$work" --save "" --appendonly no \
    --logfile "$work/redis.log" &
  other_pids+=($!)
  echo "redis pid $! port $redis_port" >&2
  server_options=(--shared-storage "redis://127.0.0.1:$redis_port" "${server_options[@]}")
fi

# Server i (from 0) on its port, its log appended to, so that a restart
# keeps what the one before wrote. The balancer is every request's peer: its
# X-Forwarded-For names the client.
start_server() {
  local i=$1 p=${server_ports[$1]}
  "$bin/nllb-server" --model "$model" --spm "$spm" --port "$p" --threads "$threads" \
    --trusted-proxies 127.0.0.1/32 "${server_options[@]}" 2>> "$work/server-$((i + 1)).log" &
  server_pids[$i]=$!
  echo "server s$((i + 1)) pid $! port $p" >&2
}

# Whether something on this port answers GET path with 200.
answers_ok() {
  local status
  exec 3<> "/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET %s HTTP/1.0\r\nHost: localhost\r\n\r\n' "$2" >&3
  read -r _ status _ <&3 || true
  exec 3<&-
  [ "$status" = 200 ]
}

for i in "${!server_ports[@]}"; do start_server "$i"; done
haproxy_config > "$work/haproxy.cfg"
"$haproxy" -f "$work/haproxy.cfg" -db 2> "$work/haproxy.log" &
haproxy_pid=$!
other_pids+=("$haproxy_pid")
echo "haproxy pid $haproxy_pid port $port" >&2

# The balancer answers /health with 200 once a server has passed its checks.
for _ in $(seq 600); do
  answers_ok "$port" /health 2>/dev/null && break
  for pid in "${server_pids[@]}" "${other_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { cat "$work"/*.log >&2; echo "serve-behind-haproxy.sh: a program stopped" >&2; exit 1; }
  done
  sleep 0.1
done
answers_ok "$port" /health 2>/dev/null || { cat "$work"/*.log >&2; echo "serve-behind-haproxy.sh: no server became ready" >&2; exit 1; }
echo "Balancing http://127.0.0.1:$port over ${server_ports[*]} (logs in $work)" >&2

if [ -n "$load_seconds" ]; then
  "$bin/nllb-server-bench" --url "http://127.0.0.1:$port" --clients "$clients" --seconds "$load_seconds"
  exit $?
fi

# SIGTERM one server, wait for it to finish what it admitted, start it again
# and wait until HAProxy has it back (its /health ok, then rise 2 checks),
# before the next one.
rolling_restart() {
  echo "serve-behind-haproxy.sh: rolling restart" >&2
  for i in "${!server_ports[@]}"; do
    local pid=${server_pids[$i]}
    server_pids[$i]=""
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    start_server "$i"
    for _ in $(seq 600); do
      answers_ok "${server_ports[$i]}" /health 2>/dev/null && break
      sleep 0.1
    done
    sleep "$(( (3 * check_ms + 999) / 1000 ))"
  done
  echo "serve-behind-haproxy.sh: rolling restart done" >&2
}
restart_requested=""
trap 'restart_requested=1' HUP

# Waits on every process: HAProxy's or Redis' end ends the script; a server's
# end starts it again.
while :; do
  if [ -n "$restart_requested" ]; then
    restart_requested=""
    rolling_restart
    continue
  fi
  ended=""
  wait -n -p ended "${server_pids[@]}" "${other_pids[@]}" && status=0 || status=$?
  [ -n "${ended:-}" ] || continue  # a signal woke the wait
  for pid in "${other_pids[@]}"; do
    if [ "$ended" = "$pid" ]; then
      echo "serve-behind-haproxy.sh: process $pid (HAProxy or Redis) exited with status $status" >&2
      exit 1
    fi
  done
  for i in "${!server_pids[@]}"; do
    if [ "$ended" = "${server_pids[$i]}" ]; then
      echo "serve-behind-haproxy.sh: server s$((i + 1)) (pid $ended) exited with status $status; starting it again" >&2
      start_server "$i"
    fi
  done
done
