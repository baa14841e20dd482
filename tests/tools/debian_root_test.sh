#!/usr/bin/env bash
# tools/debian-root.sh mounts over whatever it is given as a root: it must refuse the machine's
# own /, any folder it did not make itself, and any place a symbolic link leads out of the root.
# Never run on the real root: a made-up root, and stand-in mount, umount, chroot and id early on
# PATH that only record their calls.
#
#   debian_root_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
script="$source_dir/tools/debian-root.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

calls="$work/calls.log"
for tool in mount umount chroot; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$calls" > "$work/bin/$tool"
done
# Root as far as the script can tell, whoever runs the test.
printf '#!/bin/sh\n[ "$1" = -u ] && echo 0 || exec /usr/bin/id "$@"\n' > "$work/bin/id"
chmod +x "$work/bin/"*

# A folder that looks like a Debian root; marked: as create leaves it.
fake_root() {   # fake_root DIR [marked]
  mkdir -p "$1/bin" "$1/etc/apt" "$1/proc" "$1/sys" "$1/dev/pts" "$1/run" "$1/tmp" "$1/root"
  printf '#!/bin/sh\n' > "$1/bin/sh"
  chmod +x "$1/bin/sh"
  [ "${2:-}" = marked ] && echo trixie > "$1/etc/updater-debian-root"
  return 0
}

run_shell() {   # run_shell ROOT: the script's shell action, its calls recorded afresh
  : > "$calls"
  PATH="$work/bin:$PATH" UPDATER_ROOT_CCACHE= bash "$script" shell "$1" true > "$work/out.log" 2>&1
}

mounts() { grep '^mount ' "$calls" | grep -vc -- '--make-'; }
unmounts() { grep -c '^umount ' "$calls"; }

mounted_outside() {   # mounted_outside ROOT: a mount call whose target is not below ROOT
  grep '^mount ' "$calls" | awk '{print $NF}' | grep -v "^$1" | grep -q .
}

# The machine's own root, however it is spelled.
for spelling in / // /. /tmp/..; do
  if run_shell "$spelling"; then fail "$spelling was taken as a root"; fi
  grep -q "refusing /" "$work/out.log" || fail "$spelling: no refusal: $(cat "$work/out.log")"
  [ -s "$calls" ] && fail "$spelling: $(cat "$calls")"
done

# A Debian root the script did not make.
fake_root "$work/unmarked"
if run_shell "$work/unmarked"; then fail "a root without the mark was taken"; fi
[ -s "$calls" ] && fail "unmarked root: $(cat "$calls")"

# A mark that is itself a symbolic link does not count.
fake_root "$work/linked-mark"
echo trixie > "$work/elsewhere-mark"
ln -s "$work/elsewhere-mark" "$work/linked-mark/etc/updater-debian-root"
if run_shell "$work/linked-mark"; then fail "a linked mark was taken"; fi
[ -s "$calls" ] && fail "linked mark: $(cat "$calls")"

# A made root whose run folder leads out of it: nothing is mounted there, and the mounts made
# before are undone.
fake_root "$work/escape" marked
mkdir -p "$work/outside-run"
rm -rf "$work/escape/run"
ln -s "$work/outside-run" "$work/escape/run"
if run_shell "$work/escape"; then fail "a root with run leading out of it was used"; fi
grep -q "$work/outside-run" "$calls" && fail "mounted through the link: $(cat "$calls")"
mounted_outside "$work/escape" && fail "mounted outside the root: $(cat "$calls")"
[ "$(mounts)" -eq "$(unmounts)" ] || fail "mounts left behind: $(cat "$calls")"

# A resolver link in the root is replaced, not written through to the machine's file.
fake_root "$work/resolver" marked
echo "machine's own" > "$work/outside-resolv.conf"
ln -s "$work/outside-resolv.conf" "$work/resolver/etc/resolv.conf"
run_shell "$work/resolver" || fail "a made root with a resolver link was refused: $(cat "$work/out.log")"
[ "$(cat "$work/outside-resolv.conf")" = "machine's own" ] || fail "resolv.conf written through the link"
[ -L "$work/resolver/etc/resolv.conf" ] && fail "the resolver link stayed"

# A made root given through a symbolic link of its own: judged, mounted and unmounted by its real path.
fake_root "$work/made" marked
ln -s "$work/made" "$work/made-link"
run_shell "$work/made-link" || fail "a made root was refused: $(cat "$work/out.log")"
grep -q "^chroot $work/made " "$calls" || fail "no chroot into the made root: $(cat "$calls")"
mounted_outside "$work/made" && fail "mounted outside the root: $(cat "$calls")"
[ "$(mounts)" -gt 0 ] && [ "$(mounts)" -eq "$(unmounts)" ] || fail "mounts and unmounts differ: $(cat "$calls")"

if [ "$failures" -ne 0 ]; then
  echo "debian_root_test: $failures failed"
  exit 1
fi
echo "debian_root_test: passed"
