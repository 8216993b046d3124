#!/usr/bin/env bash
# Sets everything up and starts the player from build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --player
build="$root/build"

# A newcomer sees a working list at once: a small demo playlist of local test-pattern
# channels, made only when there is no playlist.m3u beside the executable yet.
if [ ! -f "$build/playlist.m3u" ]; then
  "$root/scripts/make-demo-playlist.sh" "$build"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<TXT
The player is built, but this session has no display to show its window on.
Start it from a desktop session with:
    $build/v9x-iptv-player
or on a virtual display (Debian package xvfb) with:
    xvfb-run -s "-screen 0 1920x1080x24" $build/v9x-iptv-player
TXT
  exit 0
fi
cd "$build"
exec ./v9x-iptv-player
