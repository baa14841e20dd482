#!/usr/bin/env bash
# A fresh Debian root (debootstrap, minbase) to try the README's commands on another release,
# the way CI proves Debian 13 while the machine itself runs Debian 12.
#
#   tools/debian-root.sh create ROOT SUITE   make ROOT a fresh SUITE (trixie, bookworm, ...)
#   tools/debian-root.sh check ROOT          copy this tree into ROOT and run tools/check.sh there
#   tools/debian-root.sh shell ROOT [CMD...] run CMD (or a shell) as root inside ROOT
#
# It needs root (debootstrap, mount, chroot): run it as root or with sudo. It works only on a root
# it made itself (create leaves a mark in it): never on /, never on a folder that merely looks like
# a Debian root, and never through a symbolic link that leads out of the root. Inside, ROOT is a
# mount point of its own with /proc, /sys, /dev, /dev/pts, tmpfs /dev/shm, /run and /tmp; all of
# them are unmounted again when the command ends, however it ends. None of them propagates back
# to the machine. debootstrap is installed when missing (never removing anything).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/lib.sh"

usage() {
  echo "usage: $0 create ROOT SUITE | check ROOT | shell ROOT [COMMAND...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
action=$1
root=$2
shift 2

if [ "$(id -u)" -ne 0 ]; then
  echo "debian-root: debootstrap, mount and chroot need root: run it with sudo" >&2
  exit 2
fi

# The root as the machine names it, symbolic links resolved: everything below is judged by it.
root=$(realpath -m -- "$root")
if [ "$root" = / ]; then
  echo "debian-root: refusing /: give a new folder for the root" >&2
  exit 2
fi
# Left by create, so that no other folder (the machine's own system above all) is ever mounted over.
mark=etc/updater-debian-root

# Prints ROOT/RELATIVE, or stops when a symbolic link on the way leads anywhere but where the
# path says (out of the root, or back into the machine's own folders).
inside() {   # inside RELATIVE
  local path="$root/$1" lexical real
  lexical=$(realpath -m -s -- "$path")
  real=$(realpath -m -- "$path")
  if [ "$real" != "$lexical" ] || [[ "$real" != "$root" && "$real" != "$root"/* ]]; then
    echo "debian-root: $path goes through a symbolic link: refusing to write there" >&2
    return 1
  fi
  printf '%s\n' "$lexical"
}

mirror=${UPDATER_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security_mirror=${UPDATER_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
# Where the tree is copied inside the root.
inside_tree=/root/updater

create_root() {   # create_root SUITE
  local suite=$1
  install_packages debootstrap debian-archive-keyring
  if [ -e "$root" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
    echo "debian-root: $root exists and is not empty: choose a new folder" >&2
    exit 1
  fi
  mkdir -p "$root"
  echo "debian-root: debootstrap --variant=minbase $suite into $root"
  debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$root" "$mirror"
  local sources marked
  sources=$(inside etc/apt/sources.list.d/debian.sources) || exit 1
  marked=$(inside "$mark") || exit 1
  # A fresh install's sources: the release, its updates and its security archive.
  rm -f "$(inside etc/apt/sources.list)"
  cat > "$sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security_mirror
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  echo "$suite" > "$marked"
  echo "debian-root: $root holds a fresh Debian $suite"
}

# Mounts the root and what a running system has; undone by unmount_all.
mounted=()
mount_one() {   # mount_one RELATIVE mount-args...: mounts on ROOT/RELATIVE
  local target
  target=$(inside "$1") || exit 1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
}

mount_all() {
  if [ ! -x "$root/bin/sh" ] || [ ! -d "$root/etc/apt" ] || [ -L "$root/$mark" ] || [ ! -f "$root/$mark" ]; then
    echo "debian-root: $root is no root this script made (make one with: $0 create NEW_FOLDER SUITE)" >&2
    exit 1
  fi
  trap unmount_all EXIT
  trap 'exit 130' INT TERM
  # The root is a mount point of its own (as on a real machine), private so that nothing
  # mounted below it shows up in the machine's own mount table.
  mount_one . --bind "$root"
  mount --make-private "$root"
  mount_one proc -t proc proc
  mount_one sys --rbind /sys
  mount --make-rslave "$root/sys"
  # Bind mounts of the machine's own are made slaves at once: what is mounted below them here
  # must not propagate back to /dev or /sys.
  mount_one dev --bind /dev
  mount --make-slave "$root/dev"
  mount_one dev/pts --bind /dev/pts
  mount --make-slave "$root/dev/pts"
  mount_one dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
  mount_one run -t tmpfs -o mode=0755,nosuid,nodev tmpfs
  mount_one tmp -t tmpfs -o mode=1777,nosuid,nodev tmpfs
  # X servers also listen on abstract sockets, which the root shares with the machine: a test's
  # Xvfb inside and one outside must not take the same display number. With the socket folder
  # shared, each side sees which numbers the other has taken; two that pick the same free number
  # at once are told apart by the servers (the second ends), which the tests wait for.
  if [ -d /tmp/.X11-unix ]; then
    mount_one tmp/.X11-unix --bind /tmp/.X11-unix
  fi
  # A compiler cache kept outside the root (UPDATER_ROOT_CCACHE), so that a fresh root of the
  # same release, as CI makes each time, does not compile everything again. Builds are the same
  # without it.
  if [ -n "${UPDATER_ROOT_CCACHE:-}" ]; then
    mkdir -p "$UPDATER_ROOT_CCACHE"
    mount_one root/.cache/ccache --bind "$UPDATER_ROOT_CCACHE"
  fi
  # A link in the root's place (a resolver's stub) is replaced, never written through.
  local resolv
  resolv=$(inside etc)/resolv.conf
  rm -f "$resolv"
  cp -L /etc/resolv.conf "$resolv"
  trust_local_authorities
}

# A machine that reaches the network through a proxy of its own trusts that proxy's certificate
# authority (added in /usr/local/share/ca-certificates); the root must trust it too, or HTTPS
# (the font's registry) fails there. ca-certificates picks them up when it is installed or run.
trust_local_authorities() {
  local added=/usr/local/share/ca-certificates
  [ -d "$added" ] && [ -n "$(ls -A "$added")" ] || return 0
  local target
  target=$(inside "${added#/}") || exit 1
  mkdir -p "$target"
  cp -a "$added/." "$target/"
  if [ -x "$root/usr/sbin/update-ca-certificates" ]; then
    in_root update-ca-certificates >/dev/null
  fi
}

# A command inside the root with a clean environment: root's, as CI has it, with the machine's
# proxy settings where it has them.
in_root() {
  local proxies=() name
  for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
    [ -n "${!name:-}" ] && proxies+=("$name=${!name}")
  done
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI="${CI:-}" "${proxies[@]}" "$@"
}

# The tree as its developer sees it (tracked and new files, not ignored ones), copied afresh;
# the copy's own build trees and .deps stay, so a second check rebuilds only what changed.
copy_tree() {
  local copy
  copy=$(inside "${inside_tree#/}") || exit 1
  mkdir -p "$copy"
  find "$copy" -mindepth 1 -maxdepth 1 ! -name build ! -name .deps -exec rm -rf {} +
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    (cd "$top" && tar --null --no-recursion -T - -cf -) | tar -C "$copy" -xf -
}

case "$action" in
  create)
    [ $# -eq 1 ] || usage
    create_root "$1"
    ;;
  check)
    [ $# -eq 0 ] || usage
    mount_all
    copy_tree
    echo "debian-root: tools/check.sh in $root ($(cat "$root/etc/debian_version"))"
    in_root bash -c "cd $inside_tree && tools/check.sh" < /dev/null
    ;;
  shell)
    mount_all
    if [ $# -eq 0 ]; then in_root bash -l; else in_root "$@"; fi
    ;;
  *) usage ;;
esac
