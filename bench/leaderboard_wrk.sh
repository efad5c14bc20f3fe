#!/usr/bin/env bash
# Loopback load test of the leaderboard service with wrk: top-11 reads and statistic writes, on
# SQLite and on Redis, each with PLAYERS players stored. Prints requests per second and the 99th
# percentile latency of each run.
#   bash bench/leaderboard_wrk.sh [PLAYERS (default 100000)] [SECONDS (default 10)]
# Needs build/hoopvale-leaderboard (bash scripts/build), wrk, redis-server, sqlite3 and curl
# (bash scripts/setup installs them). The flood limits are switched off for the run: wrk is one
# client address sending as fast as it can.
set -euo pipefail
cd "$(dirname "$0")/.."
players=${1:-100000}
seconds=${2:-10}
bin=build/hoopvale-leaderboard
[ -x "$bin" ] || { echo "bench: build first (bash scripts/build)" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
board="Hoopvale Leaderboard"
. bench/leaderboard_common.sh

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do curl -s "http://127.0.0.1:$1/v1/health" >/dev/null && return; sleep 0.05; done; echo "bench: nothing answers on $1" >&2; exit 1; }

write_wrk_scripts "$work" "$board"

run() {  # storage label, port
  local ticket
  ticket=$(login_ticket "$2")
  for kind in top write; do
    path=/v1/leaderboard
    [ "$kind" = write ] && path=/v1/statistics
    out=$(TICKET=$ticket wrk -t4 -c32 -d"${seconds}s" --latency -s "$work/$kind.lua" \
      "http://127.0.0.1:$2$path")
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
    printf '%-7s %-6s %10s req/s   p99 %8s   %s\n' "$1" "$kind" "$rps" "$p99" "$errors"
  done
}

flags=(--address-rate 0 --ticket-rate 0 --threads 64 --max-score 100000)

# ---- SQLite: the schema comes from a first start, the players straight into the file. ----
port=$(free_port)
"$bin" --port "$port" --data-dir "$work/sqlite" "${flags[@]}" >/dev/null &
pids+=($!)
wait_port "$port"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
sqlite3 "$work/sqlite/leaderboard.sqlite" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $players)
INSERT INTO players(id, custom_hash, display_name, created)
  SELECT printf('p%015d', i), printf('h%063d', i), 'Player ' || i, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $players)
INSERT INTO scores(statistic, player_id, value, seq)
  SELECT '$board', printf('p%015d', i), abs(random()) % 100000, i FROM n;
UPDATE counters SET value = $players WHERE name = 'seq';
COMMIT;
SQL
"$bin" --port "$port" --data-dir "$work/sqlite" "${flags[@]}" >/dev/null &
pids+=($!)
wait_port "$port"
echo "bench: $players players stored, ${seconds}s per run, wrk -t4 -c32"
run SQLite "$port"

# ---- Redis: the same players through redis-cli's pipe. ----
if command -v redis-server >/dev/null; then
  rport=$(free_port)
  mkdir -p "$work/redis-data"
  redis-server --port "$rport" --bind 127.0.0.1 --save "" --appendonly yes --dir "$work/redis-data" --loglevel warning \
    >/dev/null &
  pids+=($!)
  for _ in $(seq 100); do redis-cli -p "$rport" ping >/dev/null 2>&1 && break; sleep 0.05; done
  awk -v n="$players" -v b="$board" 'BEGIN { srand(1); for (i = 1; i <= n; i++) {
      v = int(rand() * 100000); id = sprintf("p%015d", i);
      printf "ZADD \"hoopvale:{lb:%s}:scores\" %.0f %s\n", b, v * 4294967296 + (4294967295 - i), id;
      printf "HSET hoopvale:names %s \"Player %d\"\n", id, i } }' |
    redis-cli -p "$rport" --pipe >/dev/null
  redis-cli -p "$rport" set "hoopvale:{lb:$board}:seq" "$players" >/dev/null
  port=$(free_port)
  "$bin" --port "$port" --data-dir "$work/redis" --redis "127.0.0.1:$rport" "${flags[@]}" >/dev/null &
  pids+=($!)
  wait_port "$port"
  run Redis "$port"
else
  echo "bench: no redis-server; the Redis runs are skipped"
fi
