# Helpers shared by deps.sh, start.sh and check.sh. They run as the user; only the steps that
# need root go through sudo, each announced first. As root (CI) they run directly.

# Refuses to run under sudo: everything the scripts write in the work tree must belong to the
# user, and the program must inherit the user's own session (sound server, D-Bus).
refuse_sudo() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    echo "$(basename "$0"): run it as yourself, without sudo: it asks for sudo only for the steps" \
         "that need root." >&2
    exit 2
  fi
}

# Says what the next command run as root is for.
say_root() {
  if [ "$(id -u)" -eq 0 ]; then
    echo "$(basename "$0"): $*"
  else
    echo "$(basename "$0"): $* (through sudo)"
  fi
}

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Configures the build tree of a preset of CMakePresets.json (build/<preset>), unless it is
# already configured from the same presets file with the same arguments: a needless configure
# would re-run the resource generator's setup. Ninja re-runs CMake by itself when a
# CMakeLists.txt changes.
configure_preset() {   # configure_preset PRESET [cmake args...]
  local preset=$1; shift
  local dir="$top/build/$preset"
  local stamp="$dir/.configured-with" wanted
  wanted="$preset $* $(sha256sum < "$top/CMakePresets.json")"
  if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    return 0
  fi
  (cd "$top" && cmake --preset "$preset" "$@")
  printf "%s" "$wanted" > "$stamp"
}

is_installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# Installs the packages that are missing. Never removes one: apt is asked first, and when a
# package would have to go it is named and nothing is installed; the install runs with
# --no-remove.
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
