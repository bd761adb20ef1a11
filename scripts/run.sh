#!/usr/bin/env bash
# Starts the client built at $1 (default build/dev/program/quilmar).
#
# On a desktop (DISPLAY names a display that answers) its window opens as
# usual. Where there is none (a server, CI) it runs under an Xvfb of its
# own; once the window's page has been painted, a screenshot of the whole
# window is saved (to $QUILMAR_SCREENSHOT, default build/quilmar-window.png)
# and the client is ended.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
client="${1:-$root/build/dev/program/quilmar}"
shot="${QUILMAR_SCREENSHOT:-$root/build/quilmar-window.png}"

if [ -n "${DISPLAY:-}" ] && xdotool getmouselocation >/dev/null 2>&1; then
  exec "$client"
fi

for n in $(seq 99 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$n"
client_pid=""
finish() {
  [ -n "$client_pid" ] && kill -TERM "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done

echo "No display: running the client under Xvfb on :$n"
"$client" &
client_pid=$!

# The window, then its picture until it is painted: more than one colour
# (an unpainted window shows the black of the screen behind it) and the
# same in two captures in a row.
window=""
previous=""
mkdir -p "$(dirname "$shot")"
for _ in $(seq 120); do
  if ! kill -0 "$client_pid" 2>/dev/null; then
    wait "$client_pid" && status=0 || status=$?
    client_pid=""
    echo "The client ended before its page was painted (status $status)" >&2
    exit 1
  fi
  [ -n "$window" ] || window="$(xdotool search --name '^QUILMAR$' 2>/dev/null | head -n1 || true)"
  if [ -n "$window" ] && import -window "$window" "$shot.tmp.png" 2>/dev/null; then
    colours="$(identify -format '%k' "$shot.tmp.png" 2>/dev/null || echo 1)"
    current="$(md5sum <"$shot.tmp.png")"
    if [ "$colours" -gt 1 ] && [ "$current" = "$previous" ]; then
      mv "$shot.tmp.png" "$shot"
      echo "Screenshot of the client's window: $shot"
      exit 0
    fi
    previous="$current"
  fi
  sleep 0.5
done
rm -f "$shot.tmp.png"
echo "The window was not painted within a minute" >&2
exit 1
