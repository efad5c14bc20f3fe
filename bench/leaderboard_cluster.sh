#!/usr/bin/env bash
# The leaderboard service on a Redis Cluster beside a single Redis, in the same run: top-11 reads
# and score writes per second through one service instance each (wrk), with PLAYERS players
# stored, then the failover figures (writes answered 503 and the longest a write waited while a
# killed master's replica took over) from the cluster test.
#   bash bench/leaderboard_cluster.sh [PLAYERS (default 20000)] [SECONDS (default 5)]
# The cluster has three masters with a replica each, as a deployment would: every write waits
# for its replica's copy, which the single Redis (no replica) does not. Needs build/ (bash
# scripts/build), redis-server, redis-cli, wrk and curl (bash scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
players=${1:-20000}
seconds=${2:-5}
bin=build/hoopvale-leaderboard
[ -x "$bin" ] || { echo "bench: build first (bash scripts/build)" >&2; exit 1; }
command -v redis-server >/dev/null || { echo "bench: no redis-server; skipped"; exit 0; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
board="Hoopvale Leaderboard"
. bench/leaderboard_common.sh

# A free port whose cluster bus port (port + 10000) is free too.
free_port() {
  python3 -c 'import socket
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]
    if p + 10000 > 65535: continue
    t = socket.socket()
    try:
        t.bind(("127.0.0.1", p + 10000)); print(p); break
    except OSError: pass'
}
wait_http() { for _ in $(seq 400); do curl -s "http://127.0.0.1:$1/v1/health" >/dev/null && return; sleep 0.05; done; echo "bench: nothing answers on $1" >&2; exit 1; }
wait_redis() { for _ in $(seq 200); do redis-cli -p "$1" ping >/dev/null 2>&1 && return; sleep 0.05; done; echo "bench: redis on $1 did not start" >&2; exit 1; }
redis() {  # port, extra options...
  local port=$1; shift
  mkdir -p "$work/redis-$port"
  redis-server --port "$port" --bind 127.0.0.1 --dir "$work/redis-$port" --save "" \
    --appendonly yes --repl-diskless-sync-delay 0 --loglevel warning "$@" >/dev/null &
  pids+=($!)
  wait_redis "$port"
}

# The players' scores and names as Redis commands (the service's own key layout).
commands() {
  awk -v n="$players" -v b="$board" 'BEGIN { srand(1); for (i = 1; i <= n; i++) {
      v = int(rand() * 100000); id = sprintf("p%015d", i);
      printf "ZADD \"hoopvale:{lb:%s}:scores\" %.0f %s\n", b, v * 4294967296 + (4294967295 - i), id;
      printf "SET hoopvale:name:%s \"Player %d\"\n", id, i }
    printf "SET \"hoopvale:{lb:%s}:seq\" %d\n", b, n }'
}

write_wrk_scripts "$work" "$board"

declare -A rps p99
measure() {  # label, service port
  local ticket kind path out
  ticket=$(login_ticket "$2")
  for kind in top write; do
    path=/v1/leaderboard
    [ "$kind" = write ] && path=/v1/statistics
    out=$(TICKET=$ticket wrk -t4 -c32 -d"${seconds}s" --latency -s "$work/$kind.lua" \
      "http://127.0.0.1:$2$path")
    if grep -q "Non-2xx" <<<"$out"; then echo "bench: $1 $kind: $(grep Non-2xx <<<"$out")" >&2; fi
    rps[$1-$kind]=$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")
    p99[$1-$kind]=$(awk '$1 == "99%" {print $2}' <<<"$out")
  done
}
flags=(--address-rate 0 --ticket-rate 0 --max-score 100000 --access-log none)

# ---- One Redis. ----
single=$(free_port)
redis "$single"
commands | redis-cli -p "$single" --pipe >/dev/null
port=$(free_port)
"$bin" --port "$port" --data-dir "$work/svc-single" --redis "127.0.0.1:$single" "${flags[@]}" \
  >/dev/null 2>&1 &
pids+=($!)
wait_http "$port"
measure single "$port"

# ---- A cluster of three masters with a replica each. ----
nodes=()
for i in 1 2 3 4 5 6; do
  p=$(free_port)
  redis "$p" --cluster-enabled yes --cluster-config-file nodes.conf --cluster-node-timeout 1000
  nodes+=("127.0.0.1:$p")
done
redis-cli --cluster create "${nodes[@]}" --cluster-replicas 1 --cluster-yes >"$work/create.log" 2>&1
first=${nodes[0]#*:}
for _ in $(seq 400); do
  redis-cli -p "$first" cluster info | grep -q cluster_state:ok && break
  sleep 0.05
done
# redis-cli follows the cluster's redirects itself with -c, one command at a time.
commands | redis-cli -c -p "$first" >/dev/null
port=$(free_port)
"$bin" --port "$port" --data-dir "$work/svc-cluster" --redis "${nodes[0]}" "${flags[@]}" \
  >/dev/null 2>&1 &
pids+=($!)
wait_http "$port"
measure cluster "$port"

echo "bench: $players players stored, ${seconds}s per run, wrk -t4 -c32, one service instance"
printf '%-34s %12s %10s %12s %10s\n' "storage" "top-11/s" "p99" "writes/s" "p99"
printf '%-34s %12s %10s %12s %10s\n' "single Redis (no replica)" "${rps[single-top]}" \
  "${p99[single-top]}" "${rps[single-write]}" "${p99[single-write]}"
printf '%-34s %12s %10s %12s %10s\n' "Redis Cluster 3 masters + replicas" "${rps[cluster-top]}" \
  "${p99[cluster-top]}" "${rps[cluster-write]}" "${p99[cluster-write]}"
awk -v a="${rps[cluster-top]}" -v b="${rps[single-top]}" -v c="${rps[cluster-write]}" \
  -v d="${rps[single-write]}" 'BEGIN { printf "%-34s %12.2f %10s %12.2f\n", "ratio cluster / single", a / b, "", c / d }'

# ---- A master killed under load: the cluster test's own figures. ----
if [ -x build/redis_cluster_tests ]; then
  build/redis_cluster_tests --gtest_filter='RedisClusterFailover.*' 2>&1 | grep '^failover:' ||
    echo "failover: the test did not report (run build/redis_cluster_tests)"
fi
