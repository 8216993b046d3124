#!/usr/bin/env bash
# Writes DIR/playlist.m3u with a few local test-pattern channels made by ffmpeg.
set -euo pipefail
dir=${1:?usage: make-demo-playlist.sh DIR}
media="$dir/demo"
mkdir -p "$media"
make() { # name file size rate source
  local out="$media/$2"
  [ -s "$out" ] || ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "$5=size=$3:rate=$4" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t 60 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g "$4" -c:a aac -b:a 96k \
    -f mpegts "$out"
}
make "Demo 1 FHD"       demo1.ts 1920x1080 25 testsrc2
make "Demo 2 HD 50fps"  demo2.ts 1280x720  50 smptehdbars
make "Demo 3 4K"        demo3.ts 1280x720  25 mandelbrot
make "Demo 4"           demo4.ts 640x360   25 testsrc
{
  echo '#EXTM3U'
  echo '#EXTINF:-1 tvg-id="demo1" group-title="Demo",Demo 1 FHD'; echo "$media/demo1.ts"
  echo '#EXTINF:-1 tvg-id="demo2" group-title="Demo",Demo 2 HD 50fps'; echo "$media/demo2.ts"
  echo '#EXTINF:-1 tvg-id="demo3" group-title="Demo",Demo 3 4K'; echo "$media/demo3.ts"
  echo '#EXTINF:-1 tvg-id="demo4" group-title="Test patterns",Demo 4'; echo "$media/demo4.ts"
} > "$dir/playlist.m3u"
echo "[setup] demo playlist written to $dir/playlist.m3u"
