#!/usr/bin/env bash
# Installs what building and testing the updater needs on Debian 12, and nothing twice.
#
#   tools/deps.sh build   packages to build and run the updater
#   tools/deps.sh test    the above plus the test tools (Xvfb, xdotool, PulseAudio, clang, ...)
#
# JUCE: Debian's juce-modules-source drags in WebKitGTK, GTK, curl and the codec headers
# (about 390 packages, 850 MB) although this program switches all of them off. We take only
# the two JUCE packages' files (modules, CMake package, juceaide) with `apt-get download`
# and `dpkg-deb -x` into a prefix inside the work tree, and install the few -dev packages the
# modules we use really need. apt's own state is never touched by hand.
set -euo pipefail

mode=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
juce_version=7.0.5+ds-1
juce_prefix="$top/.deps/juce-$juce_version"

build_packages=(
  cmake ninja-build g++ pkg-config git ca-certificates
  libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxrender-dev
  libhidapi-dev fontconfig-config fonts-dejavu-core
)
test_packages=(
  googletest libgtest-dev clang libclang-rt-14-dev
  xvfb xdotool x11-utils imagemagick
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox
  procps python3 python3-numpy python3-pil python3-xlib
  # the Debian package: its build, its checks and its test (tests/package)
  build-essential debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream man-db ccache
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "deps: installing $(echo $missing | wc -w) Debian packages: $missing"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

install_juce() {
  [ -f "$juce_prefix/.complete" ] && return 0
  echo "deps: unpacking JUCE $juce_version into $juce_prefix"
  local tmp
  tmp=$(mktemp -d)
  chmod 777 "$tmp"   # apt-get download runs as _apt where it can
  (cd "$tmp" && apt-get download -q "juce-modules-source=$juce_version" "juce-modules-source-data=$juce_version")
  rm -rf "$juce_prefix"
  mkdir -p "$juce_prefix"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$juce_prefix"; done
  rm -rf "$tmp"
  # The package's CMake files name their own install location (/usr/...): point them here.
  local cmake_dir="$juce_prefix/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5"
  sed -i -e "s#\"/usr/#\"$juce_prefix/usr/#g" \
         -e "s#set(PACKAGE_PREFIX_DIR \"/usr\")#set(PACKAGE_PREFIX_DIR \"$juce_prefix/usr\")#" \
         "$cmake_dir"/*.cmake
  touch "$juce_prefix/.complete"
}

install_font() {
  local dir="$top/.deps/font"
  [ -f "$dir/node_modules/@expo-google-fonts/montserrat/900Black/Montserrat_900Black.ttf" ] && return 0
  echo "deps: installing the Montserrat Black font with npm"
  mkdir -p "$dir"
  cp "$top/resources/font/package.json" "$dir/"
  (cd "$dir" && npm install --no-audit --no-fund --ignore-scripts --no-package-lock --loglevel=error)
}

# npm fetches the font; Debian's npm only where the machine has none of its own.
command -v npm >/dev/null 2>&1 || build_packages+=(npm)

case "$mode" in
  build) install_packages "${build_packages[@]}" ;;
  test) install_packages "${build_packages[@]}" "${test_packages[@]}" ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac
install_juce
install_font
echo "deps: ready (JUCE in $juce_prefix)"
