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
