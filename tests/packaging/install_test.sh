#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and checks what a desktop and a player get:
# the installed game finds its own content from an unrelated working folder and lands a new
# player in level 1; the desktop entry and metainfo validate; the .deb holds the expected files;
# the installed leaderboard service, as its unit starts it, accepts a round the game proved.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")/../../docs/examples" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
p="$tmp/prefix"
for f in bin/hoopvale share/hoopvale/scenes/scenes.json share/hoopvale/templates/Ball.json \
  share/applications/io.hoopvale.Hoopvale.desktop share/metainfo/io.hoopvale.Hoopvale.metainfo.xml \
  share/man/man6/hoopvale.6.gz share/doc/hoopvale/copyright \
  share/icons/hicolor/48x48/apps/hoopvale.png share/icons/hicolor/256x256/apps/hoopvale.png; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done

# Run from an unrelated folder with no content override: the game must use the installed copy.
mkdir -p "$tmp/elsewhere"
(cd "$tmp/elsewhere" && env -u HOOPVALE_CONTENT "$p/bin/hoopvale" --headless --frames 30 \
  --data-dir "$tmp/data" --dump-state "$tmp/state.json" >"$tmp/out.txt" 2>&1) ||
  { cat "$tmp/out.txt"; fail "installed game did not run"; }
grep -q "content from $p/share/hoopvale" "$tmp/data/hoopvale.log" ||
  { cat "$tmp/data/hoopvale.log"; fail "installed game did not use its own content"; }
grep -q '"Level1"' "$tmp/out.txt" || { cat "$tmp/out.txt"; fail "new player did not land in level 1"; }

# The installed level checker finds the same content and proves level 1 from here too (the
# aim model, a minute of play, is left out: this checks the install, not the level).
if [ -x "$p/bin/hoopvale-levelcheck" ]; then
  (cd "$tmp/elsewhere" && env -u HOOPVALE_CONTENT "$p/bin/hoopvale-levelcheck" 1 --jobs 1 --no-aim \
    --out "$tmp/replays" >"$tmp/check.txt" 2>&1) || { cat "$tmp/check.txt"; fail "installed level checker"; }
  grep -q "cleared" "$tmp/check.txt" || { cat "$tmp/check.txt"; fail "level checker did not clear level 1"; }
fi

# A moved content folder is one clear error naming where the game looked.
mv "$p/share/hoopvale" "$p/share/hoopvale.away"
if out=$(cd "$tmp/elsewhere" && env -u HOOPVALE_CONTENT "$p/bin/hoopvale" --headless \
  --data-dir "$tmp/data2" --content "$tmp/nothing" 2>&1); then
  fail "ran without content"
fi
echo "$out" | grep -q "no game content found (looked for scenes/scenes.json in $tmp/nothing)" ||
  fail "unclear missing-content message: $out"
mv "$p/share/hoopvale.away" "$p/share/hoopvale"

desktop-file-validate "$p/share/applications/io.hoopvale.Hoopvale.desktop" || fail "desktop entry"
appstreamcli validate --no-net --pedantic "$p/share/metainfo/io.hoopvale.Hoopvale.metainfo.xml" \
  >/dev/null || fail "metainfo"

# The .deb, built from the same tree.
(cd "$build" && cpack -G DEB -B "$tmp/deb" >/dev/null) || fail "cpack"
deb=$(ls "$tmp"/deb/hoopvale_*.deb)
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in hoopvale share/hoopvale/scenes/scenes.json share/applications/io.hoopvale.Hoopvale.desktop \
  share/icons/hicolor/128x128/apps/hoopvale.png share/man/man6/hoopvale.6.gz \
  share/doc/hoopvale/copyright share/doc/hoopvale/changelog.gz; do
  grep -q "/$f\$" <<<"$listing" || fail ".deb lacks $f"
done
dpkg-deb -f "$deb" Depends | grep -q "libsdl2-2.0-0" || fail ".deb dependencies not computed"

# The installed leaderboard service proves contest rounds with the installed checker: the unit
# passes it, and a round the installed game played offline (its proof kept in rounds.sqlite) is
# accepted by the installed service with that checker.
unit="$p/lib/systemd/system/hoopvale-leaderboard@.service"
checker=$(sed -n 's/^ExecStart=.*--checker \([^ ]*\).*/\1/p' "$unit")
[ "$checker" = /usr/bin/hoopvale-replay ] || fail "the unit passes no --checker /usr/bin/hoopvale-replay"
[ -x "$p/bin/hoopvale-replay" ] || fail "not installed: bin/hoopvale-replay"
(cd "$tmp/elsewhere" && env -u HOOPVALE_CONTENT "$p/bin/hoopvale" --headless --scene 47 \
  --frames 5700 --input "$examples/endless.json" --data-dir "$tmp/player" \
  --set leaderboardUrl=http://127.0.0.1:1 >"$tmp/round.txt" 2>&1) ||
  { cat "$tmp/round.txt"; fail "installed game did not play a contest round"; }
proof=$(sqlite3 "$tmp/player/rounds.sqlite" "SELECT proof FROM proofs")
[ -n "$proof" ] || fail "the installed game kept no round"
mkfifo "$tmp/service.out"
"$p/bin/hoopvale-leaderboard" --listen 127.0.0.1 --port 0 --data-dir "$tmp/service" \
  --checker "$p/bin/hoopvale-replay" --checkers 1 >"$tmp/service.out" 2>"$tmp/service.err" &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -rf "$tmp"' EXIT
# The service says where it listens once it takes connections.
exec 4<"$tmp/service.out"
url=""
while read -r line <&4; do
  url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' <<<"$line")
  [ -n "$url" ] && break
done
[ -n "$url" ] || { cat "$tmp/service.err"; fail "the installed service did not start"; }
ticket=$(curl -sf -X POST "$url/v1/login" -H 'Content-Type: application/json' \
  -d "{\"customId\":\"$(printf 'i%.0s' {1..40})\",\"createAccount\":true}" |
  sed -n 's/.*"sessionTicket":"\([^"]*\)".*/\1/p')
[ -n "$ticket" ] || fail "no login at the installed service"
verdict=$(curl -s -w ' %{http_code}' -X POST "$url/v1/rounds/finish" \
  -H 'Content-Type: application/json' -H "Authorization: Bearer $ticket" -d "$proof")
sent=$(sed -n 's/.*"score":\([0-9]*\).*/\1/p' <<<"$proof")
case "$verdict" in
  *'"score":'"$sent"*' 200') ;;
  *) cat "$tmp/service.err"; fail "the installed service did not accept the round: $verdict" ;;
esac
kill "$service"
wait "$service" 2>/dev/null || true
exec 4<&-
echo "installed service with its checker: a round of $sent accepted"
# The leaderboard service is a package of its own, with nothing of the game's.
if [ -e "$p/bin/hoopvale-leaderboard" ]; then
  grep -q "hoopvale-leaderboard" <<<"$listing" && fail "the game's .deb holds the service"
  service=$(ls "$tmp"/deb/hoopvale-leaderboard_*.deb)
  slisting=$(dpkg-deb -c "$service" | awk '{print $6}')
  for f in usr/bin/hoopvale-leaderboard lib/systemd/system/hoopvale-leaderboard@.service \
    share/man/man1/hoopvale-leaderboard.1.gz share/doc/hoopvale-leaderboard/copyright \
    share/doc/hoopvale-leaderboard/examples/haproxy.cfg share/doc/hoopvale-leaderboard/examples/redis.conf; do
    grep -q "/$f\$" <<<"$slisting" || fail "the service's .deb lacks $f"
  done
  grep -q "share/hoopvale/" <<<"$slisting" && fail "the service's .deb holds game content"
  dpkg-deb -f "$service" Depends | grep -q "libsqlite3-0" || fail "service .deb dependencies not computed"
fi
echo "install, desktop entry, metainfo and .deb: ok"
