#!/usr/bin/env bash
# Writes DIR/playlist.m3u with a few local test-pattern channels made by ffmpeg.
set -euo pipefail
dir=${1:?usage: make-demo-playlist.sh DIR}
media="$dir/demo"
mkdir -p "$media"
# Five minutes each at a modest size: quick to make, small on disk, long enough to try
# every control. The names carry the quality words that the badges show.
make() { # file rate source tone
  local out="$media/$1"
  [ -s "$out" ] || ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "$3=size=854x480:rate=$2" -f lavfi -i "sine=frequency=$4:sample_rate=48000" \
    -t 300 -c:v libx264 -preset ultrafast -crf 32 -pix_fmt yuv420p -g "$2" -c:a aac -b:a 64k \
    -f mpegts "$out"
}
make demo1.ts 25 smptebars 440
make demo2.ts 50 smptehdbars 523
make demo3.ts 25 testsrc 659
make demo4.ts 25 rgbtestsrc 784
{
  echo '#EXTM3U'
  echo '#EXTINF:-1 tvg-id="demo1" group-title="Demo",Demo 1 FHD'; echo "$media/demo1.ts"
  echo '#EXTINF:-1 tvg-id="demo2" group-title="Demo",Demo 2 HD 50fps'; echo "$media/demo2.ts"
  echo '#EXTINF:-1 tvg-id="demo3" group-title="Demo",Demo 3 4K'; echo "$media/demo3.ts"
  echo '#EXTINF:-1 tvg-id="demo4" group-title="Test patterns",Demo 4'; echo "$media/demo4.ts"
} > "$dir/playlist.m3u"
echo "[setup] demo playlist written to $dir/playlist.m3u"
