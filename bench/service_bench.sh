#!/usr/bin/env bash
# The leaderboard service under hostile and heavy load, each figure beside an anchor measured in
# the same run: redis-server facing the same clients (an event-driven server every operator
# knows), or one instance where the figure is about several. Printed by scripts/bench.
#   bash bench/service_bench.sh [all|clients|scale|sweep]   (after bash scripts/build; default all)
# The HAProxy runs (scale; sweep measures them at several connection counts):
#   HV_BENCH_CONNECTIONS  wrk's open connections, the same for one and three instances (default
#                         32: enough to keep three instances busy, few enough that the latency
#                         is the service's and not the load generator's own queue; wrk is
#                         closed-loop, so every connection past that only adds waiting in line)
#   HV_BENCH_WRK_THREADS  wrk's threads (default one per core wrk runs on)
#   HV_BENCH_ROUNDS       how many times one and three instances are measured, in turns, the
#                         median of each counting (default 5; a shared machine's other work comes
#                         and goes)
#   HV_BENCH_THREADS      workers per instance (default 16)
#   HV_BENCH_PIN_INSTANCES, HV_BENCH_PIN_HAPROXY, HV_BENCH_PIN_WRK, HV_BENCH_PIN_REDIS
#                         taskset core lists instead of the defaults below (the instances' list
#                         holds three, separated by spaces)
# Needs build/hoopvale-leaderboard, build/bench_slowclients, redis-server, haproxy, wrk, curl
# and python3 (bash scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/hoopvale-leaderboard
slow=build/bench_slowclients
for f in "$bin" "$slow"; do [ -x "$f" ] || { echo "bench: build first (bash scripts/build)" >&2; exit 1; }; done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"
cores=$(nproc)
part=${1:-all}
board="Hoopvale Leaderboard"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() { for _ in $(seq 400); do curl -s "http://127.0.0.1:$1/v1/health" >/dev/null && return; sleep 0.025; done; echo "bench: nothing answers on $1" >&2; exit 1; }
wait_redis() { for _ in $(seq 400); do redis-cli -p "$1" ping >/dev/null 2>&1 && return; sleep 0.025; done; echo "bench: no redis on $1" >&2; exit 1; }
value() { sed -n "s/.* $1=\([0-9.-]*\).*/\1/p"; }

# A service instance: service PORT [pin] [flags...]; its pid in $last.
service() {
  local port=$1 pin=$2; shift 2
  local run=()
  [ -n "$pin" ] && run=(taskset -c "$pin")
  "${run[@]}" "$bin" --port "$port" --data-dir "$work/s$port" "$@" >/dev/null 2>&1 &
  last=$!
  pids+=("$last")
  wait_http "$port"
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# The anchor: redis-server with the shipped configuration, room for 20,000 clients.
redis() {
  local port=$1 pin=$2; mkdir -p "$work/r$port"
  local run=()
  [ -n "$pin" ] && run=(taskset -c "$pin")
  "${run[@]}" redis-server packaging/redis.conf --port "$port" --bind 127.0.0.1 --dir "$work/r$port" \
    --save "" --maxclients 20000 --loglevel warning >/dev/null 2>&1 &
  last=$!
  pids+=("$last")
  wait_redis "$port"
}
ping=(--request 'PING\r\n' --expect '+PONG')

if [ "$part" = all ] || [ "$part" = clients ]; then
# The server under test (the service, or its anchor) on cores 0-1, the clients on core 2, so
# neither waits for the other or for work outside this benchmark that keeps off those cores.
if [ "$cores" -ge 3 ]; then pin_s="0-1"; cl=(taskset -c 2); else pin_s=""; cl=(); fi
# 1. 10,000 idle connections.
sp=$(free_port); service "$sp" "$pin_s" --idle-timeout 120 --max-connections 20000; s=$last
idle_s=$("${cl[@]}" "$slow" idle "$sp" 10000 --probes 100)
stop "$s"
rp=$(free_port); redis "$rp" "$pin_s"; r=$last
idle_r=$("${cl[@]}" "$slow" idle "$rp" 10000 --probes 100 "${ping[@]}")
stop "$r"

# 2. 1,000 connections sending one byte a second (the service's request deadline: 10 s).
sp=$(free_port); service "$sp" "$pin_s"; s=$last
trickle_s=$("${cl[@]}" "$slow" trickle "$sp" 1000 --probes 100)
stop "$s"
rp=$(free_port); redis "$rp" "$pin_s"; r=$last
trickle_r=$("${cl[@]}" "$slow" trickle "$rp" 1000 --probes 100 "${ping[@]}" --slow "SET k $(printf 'a%.0s' $(seq 200))")
stop "$r"

# 3. 1,000 clients connecting at once.
sp=$(free_port); service "$sp" "$pin_s"; s=$last
burst_s=$("${cl[@]}" "$slow" burst "$sp" 1000)
stop "$s"
rp=$(free_port); redis "$rp" "$pin_s"; r=$last
burst_r=$("${cl[@]}" "$slow" burst "$rp" 1000 "${ping[@]}")
stop "$r"

# 4. The compressed body, four at once, on a fresh instance; the anchor sends the same bytes
# without the coding (answered 400, as they are no JSON).
sp=$(free_port); service "$sp" "$pin_s"; s=$last
bomb_s=$("${cl[@]}" "$slow" bomb "$sp" "$s")
plain_s=$("${cl[@]}" "$slow" bomb "$sp" "$s" --coding none --answer 400)
stop "$s"
fi

if [ "$part" = scale ] || [ "$part" = all ] || [ "$part" = sweep ]; then
# 5. Top-11 reads through HAProxy: three instances against one, on Redis with 100,000 players.
# Each instance has a core of its own (as on a machine of its own), so that three can do more
# than one, and nothing else runs there. HAProxy spends more per request than an instance (it
# sends twice, and on a virtual machine nearly all of that is the kernel's loopback TCP), so it
# gets more cores than the three instances together; wrk the rest, and Redis shares wrk's
# (reads come from the instances' memory: Redis sees about two reads a second per instance).
# On machines of 12 or more cores, cores 3 and 4 stay free for the other benchmarks of
# scripts/bench.
if [ "$cores" -ge 12 ]; then
  pin_i=("0" "1" "2"); pin_h="5-$((cores - 4))"; pin_w="$((cores - 3))-$((cores - 1))"
elif [ "$cores" -ge 8 ]; then
  pin_i=("0" "1" "2"); pin_h="3-5"; pin_w="6-$((cores - 1))"
elif [ "$cores" -ge 4 ]; then
  pin_i=("0" "1" "2"); pin_h="3"; pin_w="3"
else
  pin_i=("" "" ""); pin_h=""; pin_w=""
fi
pin_r=$pin_w
[ -n "${HV_BENCH_PIN_INSTANCES:-}" ] && read -r -a pin_i <<<"$HV_BENCH_PIN_INSTANCES"
pin_h=${HV_BENCH_PIN_HAPROXY:-$pin_h}; pin_w=${HV_BENCH_PIN_WRK:-$pin_w}
pin_r=${HV_BENCH_PIN_REDIS:-$pin_r}
# wrk: one thread (an event loop of its own) per core it runs on; more would only take turns.
conns=${HV_BENCH_CONNECTIONS:-32}
wrk_threads=${HV_BENCH_WRK_THREADS:-$([ -n "$pin_w" ] && taskset -c "$pin_w" nproc || echo 4)}
[ "$conns" -ge "$wrk_threads" ] || wrk_threads=$conns
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rp=$(free_port); redis "$rp" "$pin_r"
awk -v n=100000 -v b="$board" 'BEGIN { srand(1); for (i = 1; i <= n; i++) {
    v = int(rand() * 100000); id = sprintf("p%015d", i);
    printf "ZADD \"hoopvale:{lb:%s}:scores\" %.0f %s\n", b, v * 4294967296 + (4294967295 - i), id;
    printf "HSET hoopvale:names %s \"Player %d\"\n", id, i } }' | redis-cli -p "$rp" --pipe >/dev/null
redis-cli -p "$rp" set "hoopvale:{lb:$board}:seq" 100000 >/dev/null
ports=()
for i in 0 1 2; do
  ports+=("$(free_port)")
  service "${ports[$i]}" "${pin_i[$i]}" --redis "127.0.0.1:$rp" --address-rate 0 --ticket-rate 0 \
    --trusted-proxy 127.0.0.1 --io-threads 1 --threads "${HV_BENCH_THREADS:-16}"
done
ticket=$(curl -s -X POST "http://127.0.0.1:${ports[0]}/v1/login" \
  -d '{"customId":"benchmark-player-0000000001","createAccount":true}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["sessionTicket"])')
cat >"$work/top.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"statistic":"$board","startPosition":0,"maxResults":11}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $ticket"
LUA
through_haproxy() {  # CONNECTIONS and three backend ports -> "rps p99_ms errors"
  local c=$1; shift
  local fp; fp=$(free_port)
  local run=(); [ -n "$pin_h" ] && run=(taskset -c "$pin_h")
  HV_FRONTEND="127.0.0.1:$fp" HV_SERVICE1="127.0.0.1:$1" HV_SERVICE2="127.0.0.1:$2" \
    HV_SERVICE3="127.0.0.1:$3" HV_MAXCONN=4000 "${run[@]}" haproxy -f packaging/haproxy.cfg \
    >/dev/null 2>&1 &
  local h=$!; pids+=("$h")
  wait_http "$fp"
  local wrun=(); [ -n "$pin_w" ] && wrun=(taskset -c "$pin_w")
  local t=$wrk_threads; [ "$c" -ge "$t" ] || t=$c
  local out
  out=$("${wrun[@]}" wrk -t"$t" -c"$c" -d6s --latency -s "$work/top.lua" "http://127.0.0.1:$fp/v1/leaderboard")
  stop "$h"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) sub(/ms/, "", v); else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 }; print v }' <<<"$out")
  errors=$(grep -cE "Non-2xx|Socket errors" <<<"$out" || true)
  echo "$rps $p99 $errors"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
if [ "$part" = sweep ]; then
  # The same pair of runs at several connection counts: where the rate stops growing, every
  # further connection only waits in line, and the p99 grows with it.
  echo "scale-out sweep: one round each; instances on cores ${pin_i[*]:-any}, HAProxy ${pin_h:-any}, wrk ${pin_w:-any} (-t$wrk_threads)"
  for c in ${HV_BENCH_SWEEP:-8 16 24 32 48 64 128}; do
    read -r r p _ <<<"$(through_haproxy "$c" "${ports[0]}" "${ports[0]}" "${ports[0]}")"
    read -r r3 p3 _ <<<"$(through_haproxy "$c" "${ports[0]}" "${ports[1]}" "${ports[2]}")"
    echo "scale-out sweep -c$c: one $r req/s (p99 $p ms), three $r3 req/s (p99 $p3 ms)," \
      "x$(awk -v a="$r3" -v b="$r" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'), load average $(cut -d' ' -f1 /proc/loadavg)"
  done
  exit 0
fi
one_all=(); three_all=(); one_err=0; three_err=0; rounds_text=""
for round in $(seq "${HV_BENCH_ROUNDS:-5}"); do
  read -r r p e <<<"$(through_haproxy "$conns" "${ports[0]}" "${ports[0]}" "${ports[0]}")"
  one_all+=("$r $p"); one_err=$((one_err + e))
  read -r r3 p3 e3 <<<"$(through_haproxy "$conns" "${ports[0]}" "${ports[1]}" "${ports[2]}")"
  three_all+=("$r3 $p3"); three_err=$((three_err + e3))
  rounds_text+="scale-out round $round: one $r req/s (p99 $p ms), three $r3 req/s (p99 $p3 ms), load average $(cut -d' ' -f1 /proc/loadavg)"$'\n'
done
one_rps=$(printf '%s\n' "${one_all[@]}" | cut -d' ' -f1 | median)
one_p99=$(printf '%s\n' "${one_all[@]}" | cut -d' ' -f2 | median)
three_rps=$(printf '%s\n' "${three_all[@]}" | cut -d' ' -f1 | median)
three_p99=$(printf '%s\n' "${three_all[@]}" | cut -d' ' -f2 | median)
# Without the balancer: wrk straight at the instances, one wrk each at a third of the
# connections, against one instance at that same third. This shows whether the instances
# themselves scale out, apart from what HAProxy's cores can carry.
direct() {  # PORT... -> the summed rate and the highest p99 of one wrk per port, run at once
  local c=$(((conns + 2) / 3)) t=$(((wrk_threads + 2) / 3)) outs=() i=0
  local wrun=(); [ -n "$pin_w" ] && wrun=(taskset -c "$pin_w")
  for port in "$@"; do
    "${wrun[@]}" wrk -t"$t" -c"$c" -d6s --latency -s "$work/top.lua" \
      "http://127.0.0.1:$port/v1/leaderboard" >"$work/direct$i.txt" &
    outs+=("$!"); i=$((i + 1))
  done
  wait "${outs[@]}"
  cat "$work"/direct*.txt | awk '/Requests\/sec/ { r += $2 }
    $1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) sub(/ms/, "", v); else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 }; if (v > p) p = v }
    END { printf "%.2f %s\n", r, p }'
  rm -f "$work"/direct*.txt
}
read -r d1 dp1 <<<"$(direct "${ports[0]}")"
read -r d3 dp3 <<<"$(direct "${ports[@]}")"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
fi

# ---- the table ----
row() { printf '| %-58s | %-30s | %-34s | %-22s | %-4s |\n' "$@"; }
ok() { awk -v c="$1" 'BEGIN { print (c ? "ok" : "OVER") }'; }
le() { awk -v v="$1" -v t="$2" 'BEGIN { print (v != "" && v >= 0 && v + 0 <= t + 0) ? 1 : 0 }'; }
echo
echo "service benchmarks: $cores cores; figures from one run each (the HAProxy rows: medians)"
[ "$part" = scale ] || [ "$cores" -lt 3 ] ||
  echo "service benchmarks: the first four rows' servers on cores 0-1, their clients on core 2"
row "what" "service" "anchor (same run)" "target" ""
row "----" "----" "----" "----" "----"
if [ "$part" = all ] || [ "$part" = clients ]; then
p=$(value p99_ms <<<"$idle_s"); a=$(value answered <<<"$idle_s")
row "10,000 idle connections open: health probe p99" \
  "$p ms ($a/100 answered, $(value still_open <<<"$idle_s") open)" \
  "redis PING p99 $(value p99_ms <<<"$idle_r") ms" "<= 50 ms" "$(ok "$(le "$p" 50)")"
p=$(value p99_ms <<<"$trickle_s"); a=$(value answered <<<"$trickle_s")
row "1,000 connections at 1 byte/s: probes answered, p99" "$a/100, p99 $p ms" \
  "redis $(value answered <<<"$trickle_r")/100, p99 $(value p99_ms <<<"$trickle_r") ms" \
  "all, <= 50 ms" "$(ok "$([ "$a" = 100 ] && le "$p" 50 || echo 0)")"
c=$(value closed <<<"$trickle_s")
row "  ... each slow connection closed at its 10 s deadline" \
  "$c/1000 at $(value closed_at_s_min <<<"$trickle_s")-$(value closed_at_s_max <<<"$trickle_s") s" \
  "redis closed $(value closed <<<"$trickle_r")/1000" "all, at 10 s" \
  "$(ok "$([ "$c" = 1000 ] && awk -v m="$(value closed_at_s_max <<<"$trickle_s")" 'BEGIN{print (m <= 11.5)}' || echo 0)")"
a=$(value answered <<<"$burst_s")
row "1,000 clients connecting at once: answered" "$a/1000 (p99 $(value p99_ms <<<"$burst_s") ms)" \
  "redis $(value answered <<<"$burst_r")/1000 (p99 $(value p99_ms <<<"$burst_r") ms)" "all" \
  "$(ok "$([ "$a" = 1000 ] && echo 1 || echo 0)")"
g=$(value growth_mb <<<"$bomb_s")
row "841-byte brotli body, 4 at once: refused, peak memory growth" \
  "415 x$(value answered <<<"$bomb_s") in <= $(value slowest_ms <<<"$bomb_s") ms, +$g MB" \
  "same bytes uncoded: 400, +$(value growth_mb <<<"$plain_s") MB" "at once, <= 10 MB" \
  "$(ok "$([ "$(value answered <<<"$bomb_s")" = 4 ] && le "$g" 10 || echo 0)")"
fi
if [ "$part" != clients ]; then
ratio=$(awk -v a="$three_rps" -v b="$one_rps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
if [ "$cores" -ge 4 ]; then
  verdict=$(ok "$(awk -v r="$ratio" -v p="$three_p99" 'BEGIN { print (r >= 2.5 && p <= 5) }')")
else
  verdict="n/a"
fi
row "top-11 reads via HAProxy, 3 instances on Redis (wrk -t$wrk_threads -c$conns)" \
  "$three_rps req/s, p99 $three_p99 ms (x$ratio)" "1 instance: $one_rps req/s, p99 $one_p99 ms" \
  ">= 2.5x, p99 <= 5 ms" "$verdict"
[ "${one_err:-0}${three_err:-0}" = "00" ] || echo "bench: wrk reported errors in the HAProxy runs"
echo
printf '%s' "$rounds_text"
echo "scale-out: ratio x$ratio (medians: three instances $three_rps req/s / one $one_rps req/s; target >= 2.5)"
echo "scale-out: p99 $three_p99 ms with three instances, $one_p99 ms with one (medians; target <= 5 ms)"
echo "scale-out without HAProxy (one round, wrk -c$(((conns + 2) / 3)) at each instance): one $d1 req/s" \
  "(p99 $dp1 ms), three $d3 req/s (highest p99 $dp3 ms), x$(awk -v a="$d3" -v b="$d1" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "scale-out: $cores cores; instances on cores ${pin_i[*]:-any}, HAProxy ${pin_h:-any}," \
  "Redis ${pin_r:-any}, wrk ${pin_w:-any} (wrk -t$wrk_threads -c$conns, the same for both);" \
  "load average $load_before before, $load_after after (work outside this benchmark may share" \
  "the cores of HAProxy, wrk and Redis)"
fi
