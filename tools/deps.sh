#!/usr/bin/env bash
# Installs what building and testing the updater needs on Debian 12, and nothing twice.
#
#   tools/deps.sh build   packages to build and run the updater, JUCE and the font
#   tools/deps.sh test    the above plus the test tools (Xvfb, xdotool, a sound server, clang, ...)
#
# Run it as yourself: it calls sudo only to install Debian packages, and says so first. As root
# (CI) it needs no sudo. It never removes a package: when one it wants conflicts with what the
# machine has, it names the conflict and stops.
#
# JUCE: Debian's juce-modules-source drags in WebKitGTK, GTK, curl and the codec headers
# (about 390 packages, 850 MB) although this program switches all of them off. We take only
# the two JUCE packages' files (modules, CMake package, juceaide) with `apt-get download`
# and `dpkg-deb -x` into .deps/juce, and install the few -dev packages the modules we use
# really need. apt's own state is never touched by hand.
set -euo pipefail

usage() { echo "usage: $0 build|test" >&2; exit 2; }
[ $# -le 1 ] || usage
mode=${1:-build}
case "$mode" in build | test) ;; *) usage ;; esac

top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/lib.sh"

juce_version=$(cat "$top/cmake/juce-version.txt")   # upstream version; Debian's revision may change
juce_prefix="$top/.deps/juce"
font_dir="$top/.deps/font"
font_package=@expo-google-fonts/montserrat
font_file="$font_dir/node_modules/$font_package/900Black/Montserrat_900Black.ttf"

build_packages=(
  cmake ninja-build g++ pkg-config git ca-certificates curl
  libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxrender-dev
  libhidapi-dev fontconfig-config fonts-dejavu-core
)
test_packages=(
  googletest libgtest-dev clang libclang-rt-14-dev
  xvfb xdotool x11-utils imagemagick xsettingsd
  pulseaudio-utils libasound2-plugins alsa-utils sox
  procps python3 python3-numpy python3-pil python3-xlib
  # the Debian package: its build, its checks and its test (tests/package)
  build-essential debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream man-db ccache
  dpkg-repack
  # the udev rule's test: umockdev fakes the devices; udevadm itself is unpacked (install_udevadm)
  umockdev
)

is_installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# The sound tests play into a private server of the kind the machine already runs: PipeWire's
# where its Pulse server is installed (a desktop's pipewire-audio conflicts with pulseaudio),
# PulseAudio elsewhere. Never the other one.
sound_packages() {
  if is_installed pipewire-pulse; then
    echo pipewire-pulse wireplumber
  else
    echo pulseaudio
  fi
}

install_packages() {
  local missing=() p
  for p in "$@"; do is_installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  say_root "installs ${#missing[@]} Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # Simulated first: a package that would have to go is named, and nothing is installed.
  local removals
  removals=$(apt-get install -s -q --no-install-recommends "${missing[@]}" | sed -n 's/^Remv \([^ ]*\).*/\1/p')
  if [ -n "$removals" ]; then
    echo "deps: installing ${missing[*]} would remove $(echo $removals) (a conflict);" \
         "nothing was installed. Resolve the conflict by hand, then run this again." >&2
    exit 1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-remove --no-install-recommends "${missing[@]}"
}

# The newest revision of JUCE $juce_version that apt knows (Debian may publish a security
# revision at any time, and then the older one can no longer be downloaded).
juce_revision() {
  local best="" candidate
  for candidate in $(apt-cache madison juce-modules-source | awk '{ print $3 }'); do
    case "$candidate" in "$juce_version"+* | "$juce_version"-*) ;; *) continue ;; esac
    if [ -z "$best" ] || dpkg --compare-versions "$candidate" gt "$best"; then best=$candidate; fi
  done
  echo "$best"
}

install_juce() {
  if [ -f "$juce_prefix/.complete" ] && grep -q "^$juce_version[+-]" "$juce_prefix/.complete"; then
    return 0
  fi
  local revision
  revision=$(juce_revision)
  if [ -z "$revision" ]; then
    echo "deps: apt knows no juce-modules-source $juce_version (run apt-get update?)" >&2
    exit 1
  fi
  echo "deps: unpacking JUCE $revision into $juce_prefix"
  local tmp
  tmp=$(mktemp -d)
  chmod 777 "$tmp"   # apt-get download runs as _apt where it can
  (cd "$tmp" && apt-get download -q "juce-modules-source=$revision" "juce-modules-source-data=$revision")
  local deb
  for deb in "$tmp"/*.deb; do
    if [ "$(dpkg-deb -f "$deb" Version)" != "$revision" ]; then
      echo "deps: $deb is not JUCE $revision" >&2
      exit 1
    fi
  done
  rm -rf "$juce_prefix"
  mkdir -p "$juce_prefix"
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$juce_prefix"; done
  rm -rf "$tmp"
  make_juce_relocatable
  echo "$revision" > "$juce_prefix/.complete"
}

# The package's CMake files name their install location (/usr/...). Each is made to find it
# from its own place instead, so a moved or copied clone builds against its own JUCE.
make_juce_relocatable() {
  local config cmake_dir up file
  config=$(find "$juce_prefix/usr/lib" -path '*/cmake/JUCE-*/JUCEConfig.cmake' | head -n 1)
  if [ -z "$config" ]; then
    echo "deps: no JUCEConfig.cmake in $juce_prefix" >&2
    exit 1
  fi
  cmake_dir=$(dirname "$config")
  up=$(realpath --relative-to="$cmake_dir" "$juce_prefix/usr")
  for file in "$cmake_dir"/*.cmake; do
    grep -q '"/usr[/"]' "$file" || continue
    sed -i -e 's#"/usr/#"${_updater_juce_usr}/#g' -e 's#"/usr"#"${_updater_juce_usr}"#g' "$file"
    sed -i "1i get_filename_component(_updater_juce_usr \"\${CMAKE_CURRENT_LIST_DIR}/$up\" ABSOLUTE)" "$file"
  done
}

# The npm registry the machine is set up for (npm's own setting, else the public one).
npm_registry() {
  local registry=${npm_config_registry:-${NPM_CONFIG_REGISTRY:-}}
  if [ -z "$registry" ] && command -v npm >/dev/null 2>&1; then
    registry=$(npm config get registry 2>/dev/null || true)
  fi
  if [ -z "$registry" ] && [ -f "${HOME:-/nonexistent}/.npmrc" ]; then
    registry=$(sed -n 's/^[[:space:]]*registry[[:space:]]*=[[:space:]]*//p' "$HOME/.npmrc" | tail -n 1)
  fi
  registry=${registry:-https://registry.npmjs.org/}
  echo "${registry%/}"
}

# The pinned font package's tarball, straight from the registry (Debian's npm would pull about
# 400 packages to fetch this one file), checked against the integrity hash the registry
# publishes for that version. The build checks the font file's own SHA-256.
install_font() {
  [ -f "$font_file" ] && return 0
  local version registry name tmp integrity actual
  version=$(sed -n "s#.*\"$font_package\": *\"\\([^\"]*\\)\".*#\\1#p" "$top/resources/font/package.json")
  registry=$(npm_registry)
  name=${font_package#*/}
  echo "deps: fetching $font_package $version from $registry"
  tmp=$(mktemp -d)
  curl -fsSL --retry 3 -o "$tmp/version.json" "$registry/${font_package/\//%2f}/$version"
  integrity=$(grep -o '"integrity": *"sha512-[^"]*"' "$tmp/version.json" | head -n 1 | sed 's/.*"sha512-\([^"]*\)"/\1/')
  if [ -z "$integrity" ]; then
    echo "deps: the registry publishes no sha512 integrity for $font_package $version" >&2
    exit 1
  fi
  curl -fsSL --retry 3 -o "$tmp/package.tgz" "$registry/$font_package/-/$name-$version.tgz"
  actual=$(printf "$(sha512sum "$tmp/package.tgz" | cut -d' ' -f1 | sed 's/../\\x&/g')" | base64 -w0)
  if [ "$actual" != "$integrity" ]; then
    echo "deps: $font_package $version does not match its published integrity hash" >&2
    exit 1
  fi
  local target="$font_dir/node_modules/$font_package"
  rm -rf "$font_dir"
  mkdir -p "$target"
  tar -xzf "$tmp/package.tgz" -C "$target" --strip-components=1 --no-same-owner
  rm -rf "$tmp"
}

# udevadm, for the udev rule's test (tests/resources/udev_rule_test.py). Installing the udev
# package would upgrade systemd on a machine that has an older one, so its files are unpacked
# into .deps/udev instead, from a private folder and checked against the SHA-256 apt knows.
udev_dir="$top/.deps/udev"
install_udevadm() {
  local version
  version=$(apt-cache policy udev | sed -n 's/^ *Candidate: *//p')
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "deps: apt knows no udev package (run apt-get update?)" >&2
    exit 1
  fi
  if [ -f "$udev_dir/.complete" ] && [ "$(cat "$udev_dir/.complete")" = "$version" ]; then
    return 0
  fi
  # Where udevadm needs systemd's shared library, the one of the same version comes with it.
  local packages=(udev) dependency
  for dependency in $(apt-cache show "udev=$version" | sed -n 's/^Depends: //p' | tr ',' '\n' | awk '{ print $1 }'); do
    case "$dependency" in libsystemd-shared) packages+=("$dependency") ;; esac
  done
  local tmp deb package
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root "${packages[@]/%/=$version}")
  rm -rf "$udev_dir"
  mkdir -p "$udev_dir"
  for package in "${packages[@]}"; do
    deb=$(ls "$tmp/${package}_"*.deb)
    check_deb_sha256 "$deb" "$package" "$version"
    dpkg-deb -x "$deb" "$udev_dir"
  done
  rm -rf "$tmp"
  echo "$version" > "$udev_dir/.complete"
}

# Fails unless a downloaded package is byte for byte the one apt's signed index names.
check_deb_sha256() {   # check_deb_sha256 FILE PACKAGE VERSION
  local expected actual
  expected=$(apt-cache show "$2=$3" | sed -n 's/^SHA256: //p' | head -n 1)
  actual=$(sha256sum "$1" | cut -d' ' -f1)
  if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
    echo "deps: $1 is not $2 $3 as apt knows it (SHA-256 $actual, expected ${expected:-none})" >&2
    exit 1
  fi
}

case "$mode" in
  build) install_packages "${build_packages[@]}" ;;
  test)
    install_packages "${build_packages[@]}" "${test_packages[@]}" $(sound_packages)
    install_udevadm
    ;;
esac
install_juce
install_font
echo "deps: ready (JUCE $(cat "$juce_prefix/.complete") in $juce_prefix)"
