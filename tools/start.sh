#!/usr/bin/env bash
# Sets up a Debian 12 or 13 machine for the updater, builds it and starts it.
# Run it as yourself, not with sudo: it asks for sudo only to install missing Debian packages
# and the pedal's udev rule, and says so first. Safe to run again: it installs only what is
# missing and rebuilds only what changed. The program inherits your whole session.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/lib.sh"

if [ $# -gt 0 ]; then
  echo "usage: $0   (no options: installs what is missing, builds the updater and starts it)" >&2
  exit 2
fi
refuse_sudo

# An X11 program: without a display there is no window to show (a Wayland session offers
# one through Xwayland).
if [ -z "${DISPLAY:-}" ]; then
  echo "start: no display (DISPLAY is not set): run it in a desktop session, or use tools/check.sh" >&2
  exit 1
fi

rule_name=70-vardle-modulation-pedal.rules
rule_source="$top/resources/linux/$rule_name"
rule_target=/etc/udev/rules.d/$rule_name

# Without the rule only root may open the pedal's hidraw device. The Debian package installs
# the same rule below /usr/lib; either copy will do.
install_udev_rule() {
  local installed
  for installed in "$rule_target" "/usr/lib/udev/rules.d/$rule_name" "/lib/udev/rules.d/$rule_name"; do
    if [ -f "$installed" ] && cmp -s "$installed" "$rule_source"; then
      return 0
    fi
  done
  say_root "installs the pedal's udev rule as $rule_target"
  as_root install -D -m 0644 "$rule_source" "$rule_target"
  # udev reads new rules only when told; a pedal already plugged in is re-announced so the
  # rule applies to it now. Where udev does not run (a container) there is nothing to tell.
  if [ -S /run/udev/control ]; then
    say_root "reloads udev's rules and re-triggers the hidraw devices"
    as_root udevadm control --reload-rules &&
      as_root udevadm trigger --action=change --subsystem-match=hidraw ||
      echo "start: udevadm failed: unplug the pedal and plug it in again"
  else
    echo "start: udev is not running here: the rule applies once it does"
  fi
}

"$top/tools/deps.sh" build
install_udev_rule
# Its own tree (preset development), so switching between this and tools/check.sh (build/release)
# never reconfigures either.
configure_preset development
cmake --build "$top/build/development" --target VardleUpdater
exe=$(find "$top/build/development/app" -type f -name vardle-modulation-updater -perm -u+x | head -n 1)
echo "start: $exe"
exec "$exe"
