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
