#!/usr/bin/env bash
# Prepares everything the player and its tests need on a Debian 12 machine (run as root):
# Debian packages, the icon font, and the build in build/. Idempotent and quick when
# everything is already in place.
#   setup.sh            everything: the packages of the tests too, and every target
#   setup.sh --player   only what the player needs, and only the player is built
#   setup.sh --no-build the packages and the font, no build
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${V9X_BUILD_DIR:-$root/build}"

mode=${1:-all}
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6opengl6-dev
  libmpv-dev libmpv2 libxcb1-dev libcurl4-openssl-dev libsqlite3-dev libexpat1-dev zlib1g-dev nlohmann-json3-dev libfontconfig-dev
  fonts-dejavu-core fonts-noto-color-emoji
  ffmpeg  # the demo playlist of the run command; the tests' media
  # Application icon PNGs rendered from its SVG at build time.
  librsvg2-bin
  # Outline emoji for libmpv's on-screen messages: libass cannot draw the colour bitmaps
  # of the emoji font above, and fontconfig offers this one first.
  fonts-symbola
  # Chinese interface texts; without a CJK font they show as empty boxes.
  fonts-wqy-microhei
)
if [ "$mode" != --player ]; then
  packages+=(
    xvfb xauth xdotool x11-utils
    openssl  # self-signed HTTPS servers of the TLS tests
    # Private session bus of the media-key and screen-saver tests.
    dbus-daemon
    appstream  # the metainfo check
    # The desktop entry check and the manual page check of the package test.
    desktop-file-utils groff-base
  )
fi
# npm fetches the icon font; a machine may already have Node.js from elsewhere.
command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Icon font: fa-solid-900.ttf from the npm package, major version 6, cached outside git.
font_cache="$root/.cache/fontawesome/fa-solid-900.ttf"
if [ ! -s "$font_cache" ]; then
  echo "[setup] fetching the icon font"
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "@fortawesome/fontawesome-free@6" >/dev/null)
  tar -xzf "$tmp"/fortawesome-fontawesome-free-*.tgz -C "$tmp" package/webfonts/fa-solid-900.ttf
  mkdir -p "$(dirname "$font_cache")"
  mv "$tmp/package/webfonts/fa-solid-900.ttf" "$font_cache"
  rm -rf "$tmp"
fi

# Callers with their own build directory (benchmarks, fuzzers) only need what is above.
[ "$mode" = --no-build ] && exit 0

launcher=()
# A compiler cache, where the machine has one, makes a rebuild after a pull or in a second
# clone quick; nothing depends on it.
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" ${V9X_CMAKE_ARGS:-} >/dev/null
if [ "$mode" = --player ]; then
  # A new user wants the window, not the test suite: the player alone is a fraction of
  # the build steps. A later test run builds the rest on top of it.
  cmake --build "$build" -j"$(nproc)" --target v9x-iptv-player
else
  cmake --build "$build" -j"$(nproc)"
fi
cp -f "$font_cache" "$build/fa-solid-900.ttf"
