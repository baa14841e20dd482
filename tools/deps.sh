#!/usr/bin/env bash
# Installs what building and testing the updater needs on Debian 12 or 13, and nothing twice.
#
#   tools/deps.sh build   packages to build and run the updater, JUCE and the font
#   tools/deps.sh test    the above plus the test tools (Xvfb, xdotool, a sound server, clang, ...)
#
# Run it as yourself: it calls sudo only to install Debian packages, and says so first. As root
# (CI) it needs no sudo. It never removes a package: when one it wants conflicts with what the
# machine has, it names the conflict and stops.
#
# JUCE: Debian 13's juce-modules-source, on Debian 12 and 13 alike (see install_juce). It drags
# in WebKitGTK, GTK, curl and the codec headers (about 390 packages, 850 MB) although this
# program switches all of them off, so we take only the two JUCE packages' files (modules and
# CMake package) with `apt-get download` and `dpkg-deb -x` into .deps/juce, and install the few
# -dev packages the modules we use really need. apt's own state is never touched by hand.
set -euo pipefail

usage() { echo "usage: $0 build|test" >&2; exit 2; }

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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
  libhidapi-dev fontconfig-config fonts-dejavu-core debian-archive-keyring
  libatk1.0-dev libatk-bridge2.0-dev
)
test_packages=(
  googletest libgtest-dev clang
  xvfb xauth xdotool x11-utils imagemagick xsettingsd
  pulseaudio-utils libasound2-plugins alsa-utils sox
  procps python3 python3-numpy python3-pil python3-xlib
  dbus-daemon at-spi2-core python3-pyatspi
  # the screen reader itself, for the tests that listen to what it says (tests/e2e/orca_test.py)
  orca
  # xrdb sets the Xft.dpi resource of the fractional-scale tests
  x11-xserver-utils
  # the Debian package: its build, its checks and its test (tests/package)
  build-essential debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream man-db ccache
  dpkg-repack
  # the udev rule's test: umockdev fakes the devices; udevadm itself is unpacked (install_udevadm)
  umockdev
)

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

# apt's lists, read once if this machine has never read them (a fresh debootstrap root has none):
# the package names below are asked of apt, so it must know the release's packages.
ensure_apt_lists() {
  if ! apt-cache show --no-all-versions clang >/dev/null 2>&1; then
    say_root "reads the Debian package lists (apt-get update)"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  fi
}

# Names that differ between Debian releases are asked of apt, never written per release. The
# sanitizers' and libFuzzer's runtime belongs to the clang that `clang` depends on: clang-14 and
# libclang-rt-14-dev on Debian 12, clang-19 and libclang-rt-19-dev on Debian 13.
clang_runtime_package() {
  local major
  major=$(apt-cache depends --important clang | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  if [ -z "$major" ]; then
    echo "deps: apt names no clang-N that clang depends on" >&2
    exit 1
  fi
  echo "libclang-rt-$major-dev"
}


# JUCE comes from Debian 13 "trixie" on every release: one JUCE, one behaviour, one set of
# pictures. A private apt configuration below .deps/apt (its own sources list, state and cache,
# signatures checked with the machine's Debian archive keyring) finds and downloads it; the
# machine's own apt sources and state are never touched. Only the two architecture-independent
# parts are used (the modules and the CMake package); trixie's juceaide needs a newer C library
# than Debian 12 has, so the build makes its resource sources itself (tools/binarydata).
juce_suites=(trixie trixie-updates)
juce_security_suites=(trixie-security)
debian_mirror=${UPDATER_DEBIAN_MIRROR:-http://deb.debian.org/debian}
debian_security_mirror=${UPDATER_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
debian_keyring=/usr/share/keyrings/debian-archive-keyring.gpg
juce_packages=(juce-modules-source juce-modules-source-data)

private_apt() {   # private_apt apt-get|apt-cache args...
  local tool=$1; shift
  local dir="$top/.deps/apt"
  "$tool" -q \
    -o Dir::State="$dir/state" -o Dir::State::status="$dir/state/status" \
    -o Dir::Cache="$dir/cache" \
    -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d" \
    -o Dir::Etc::Preferences="$dir/preferences" -o Dir::Etc::PreferencesParts="$dir/preferences.d" \
    -o APT::Architecture="$(dpkg --print-architecture)" -o Acquire::Languages=none \
    "$@"
}

# Writes the private sources list and reads its (signed) indexes.
update_private_apt() {
  local dir="$top/.deps/apt" suite
  if [ ! -f "$debian_keyring" ]; then
    echo "deps: no Debian archive keyring at $debian_keyring (package debian-archive-keyring)" >&2
    exit 1
  fi
  mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d" "$dir/preferences.d"
  chmod 0755 "$dir"
  : > "$dir/state/status"
  {
    for suite in "${juce_suites[@]}"; do
      echo "deb [signed-by=$debian_keyring] $debian_mirror $suite main"
    done
    for suite in "${juce_security_suites[@]}"; do
      echo "deb [signed-by=$debian_keyring] $debian_security_mirror $suite main"
    done
  } > "$dir/sources.list"
  # As root apt reads the indexes as _apt; its lists folder must be open to it.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown -R _apt:root "$dir/state/lists"
  fi
  echo "deps: reading Debian's JUCE packages (${juce_suites[*]} ${juce_security_suites[*]})"
  private_apt apt-get update >/dev/null
}

# The newest revision of JUCE $juce_version that the private apt knows (Debian may publish a
# security revision at any time, and then the older one can no longer be downloaded).
juce_revision() {
  local best="" candidate
  for candidate in $(private_apt apt-cache madison juce-modules-source | awk '{ print $3 }'); do
    case "$candidate" in "$juce_version"+* | "$juce_version"-*) ;; *) continue ;; esac
    if [ -z "$best" ] || dpkg --compare-versions "$candidate" gt "$best"; then best=$candidate; fi
  done
  echo "$best"
}

# One field of a package version's record in the signed index.
index_field() {   # index_field PACKAGE VERSION FIELD
  private_apt apt-cache show "$1=$2" | awk -v field="$3:" '$1 == field { print $2; exit }'
}

# Downloads PACKAGE=VERSION into the private folder DIR and prints the file's path once its
# SHA-256 is the one the signed index holds.
fetch_checked_deb() {   # fetch_checked_deb DIR PACKAGE VERSION
  local dir=$1 package=$2 version=$3 filename sha256 file
  filename=$(index_field "$package" "$version" Filename)
  sha256=$(index_field "$package" "$version" SHA256)
  if [ -z "$filename" ] || [ -z "$sha256" ]; then
    echo "deps: the index names no file or SHA-256 for $package $version" >&2
    exit 1
  fi
  file="$dir/$(basename "$filename")"
  (cd "$dir" && private_apt apt-get download "$package=$version" >/dev/null)
  if [ ! -f "$file" ] || [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$sha256" ]; then
    echo "deps: $(basename "$filename") is missing or its SHA-256 is not the one Debian's index holds" >&2
    exit 1
  fi
  echo "$file"
}

install_juce() {
  if [ -f "$juce_prefix/.complete" ] && grep -q "^$juce_version[+-]" "$juce_prefix/.complete"; then
    return 0
  fi
  update_private_apt
  local revision
  revision=$(juce_revision)
  if [ -z "$revision" ]; then
    echo "deps: Debian's archive ($debian_mirror ${juce_suites[*]}) has no juce-modules-source $juce_version" >&2
    exit 1
  fi
  echo "deps: unpacking JUCE $revision into $juce_prefix"
  # Private to this account: nobody else may swap a package in between check and unpack.
  local tmp package debs=()
  tmp=$(mktemp -d)
  chmod 0700 "$tmp"
  # As root apt downloads as _apt: the folder is then _apt's, still closed to everyone else.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt:root "$tmp"; fi
  for package in "${juce_packages[@]}"; do
    debs+=("$(fetch_checked_deb "$tmp" "$package" "$revision")")
  done
  rm -rf "$juce_prefix"
  mkdir -p "$juce_prefix"
  local deb
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$juce_prefix"; done
  rm -rf "$tmp"
  # JUCE's own programs (juceaide, the plug-in helpers) are never run: trixie's need a newer C
  # library than Debian 12's. Its CMake package insists that they exist, so they stay, but
  # nothing may execute them.
  find "$juce_prefix/usr/lib" -path '*/juce/*' -type f -exec chmod a-x {} +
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

main() {
  [ $# -le 1 ] || usage
  local mode=${1:-build}
  case "$mode" in
    build) install_packages "${build_packages[@]}" ;;
    test)
      ensure_apt_lists
      install_packages "${build_packages[@]}" "${test_packages[@]}" "$(clang_runtime_package)" $(sound_packages)
      install_udevadm
      ;;
    *) usage ;;
  esac
  install_juce
  install_font
  echo "deps: ready (JUCE $(cat "$juce_prefix/.complete") in $juce_prefix)"
}

# Run, not sourced (tests/tools source it to drive install_juce against a stand-in apt).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
