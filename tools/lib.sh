# Helpers shared by start.sh and check.sh.

# Runs a command as root: directly when we are root, else through sudo.
run_as_root_or_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Runs a command as the user who invoked sudo (so the build tree is theirs), or as ourselves.
as_invoking_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    sudo -u "$SUDO_USER" --preserve-env=DISPLAY,XAUTHORITY,XDG_RUNTIME_DIR,CI "$@"
  else
    "$@"
  fi
}

# Configures a build tree, unless it is already configured with the same arguments: JUCE's
# binary-data step rewrites its inputs at every configure, so a needless configure would
# re-embed every resource. Ninja re-runs CMake by itself when a CMakeLists.txt changes.
configure_tree() {   # configure_tree DIR [cmake args...]
  local dir=$1; shift
  local stamp="$dir/.configured-with" wanted
  wanted="$*"
  if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    return 0
  fi
  as_invoking_user cmake -S "$top" -B "$dir" -G Ninja "$@"
  as_invoking_user sh -c 'printf "%s" "$1" > "$2"' _ "$wanted" "$stamp"
}
