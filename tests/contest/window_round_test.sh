#!/usr/bin/env bash
# A contest round played in the game's window under a private X server, with real mouse presses
# (xdotool), is accepted by the round checker: the window plays its frames as the checker does.
# The window is fast-forwarded (--speed 10: ten 1/60 s game frames per refresh), so the
# 90-second round takes about ten seconds. No service is reachable, so the proof stays in the
# data folder's queue, which the checker reads.
#   window_round_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in xvfb-run xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: no $tool here"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/play.sh" <<'PLAY'
#!/usr/bin/env bash
# Inside the X server: the game, and a player shooting until the round (and the run) ends.
set -u
"$1/hoopvale" --scene 47 --speed 10 --frames 6000 --data-dir "$2/data" \
  --set leaderboardUrl=http://127.0.0.1:1 2>"$2/game.err" &
game=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$game" | head -n1)
if [ -z "$window" ]; then
  echo "FAIL: the game's window did not show" >&2
  kill "$game"
  exit 1
fi
# One shot: press at the ball's height, drag back and down, let go (window pixels: half the
# design's). A player's pace between shots, not a wait for the game.
shots=0
while kill -0 "$game" 2>/dev/null; do
  xdotool mousemove --window "$window" 270 600 mousedown 1 sleep 0.03 \
    mousemove --window "$window" 260 710 sleep 0.03 mouseup 1 2>/dev/null || true
  shots=$((shots + 1))
  sleep 0.4
done
wait "$game"
echo "the window ran to its end; $shots shots fired"
PLAY
chmod +x "$work/play.sh"
timeout 120 xvfb-run -a -s "-screen 0 1080x1920x24" "$work/play.sh" "$build" "$work"
verdict=$("$build/hoopvale-replay" --queue "$work/data/rounds.sqlite") || {
  echo "FAIL: the checker refused the window's round: $verdict"
  exit 1
}
echo "checker: $verdict"
# A round with shots in it: at least one press and its release were recorded.
events=$(sed -n 's/.*"events":\([0-9]*\).*/\1/p' <<<"$verdict")
if [ "${events:-0}" -lt 2 ]; then
  echo "FAIL: the window's round recorded no shot"
  exit 1
fi
