#!/usr/bin/env bash
# tools/deps.sh's JUCE download against a stand-in apt: it may unpack only the packages it asked
# for, only once each matches the SHA-256 of Debian's signed index, and it downloads into a
# folder no other account can open. Fixtures: two tiny packages built here with dpkg-deb.
#
#   deps_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

fixture_revision=8.0.6+ds-2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A package holding FILE with TEXT (and, for the modules package, the CMake package's config).
make_deb() {   # make_deb OUT PACKAGE FILE TEXT
  local out=$1 package=$2 file=$3 text=$4 tree
  tree=$(mktemp -d "$work/tree.XXXXXX")
  mkdir -p "$tree/DEBIAN" "$(dirname "$tree/$file")"
  printf '%s\n' "$text" > "$tree/$file"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: t <t@example.com>\nDescription: t\n' \
    "$package" "$fixture_revision" > "$tree/DEBIAN/control"
  dpkg-deb -Zgzip --root-owner-group -b "$tree" "$out" >/dev/null
  rm -rf "$tree"
}

config=usr/lib/x86_64-linux-gnu/cmake/JUCE-8.0.6/JUCEConfig.cmake
mkdir -p "$work/indexed" "$work/evil"
make_deb "$work/indexed/juce-modules-source_${fixture_revision}_all.deb" juce-modules-source "$config" \
  'set(JUCE_MODULES_DIR "/usr/share/juce/modules")'
make_deb "$work/indexed/juce-modules-source-data_${fixture_revision}_all.deb" juce-modules-source-data \
  usr/share/juce/modules/juce_core/juce_core.h '// the modules'
# Same name and version as the indexed package, other content: what a swapped-in file looks like.
make_deb "$work/evil/juce-modules-source-data_${fixture_revision}_all.deb" juce-modules-source-data \
  usr/share/juce/modules/juce_core/juce_core.h '// swapped in'
make_deb "$work/evil/extra_${fixture_revision}_all.deb" extra usr/share/juce/planted.cmake 'planted'
# What the download folder holds in each case.
mkdir -p "$work/swapped-set" "$work/extra-set"
cp "$work/indexed/juce-modules-source_${fixture_revision}_all.deb" "$work/swapped-set/"
cp "$work/evil/juce-modules-source-data_${fixture_revision}_all.deb" "$work/swapped-set/"
cp "$work/indexed/"*.deb "$work/evil/extra_${fixture_revision}_all.deb" "$work/extra-set/"

# Runs install_juce in a subshell with apt replaced: SERVE names the folder whose files
# "apt-get download" delivers (all of them, whatever was asked for, as a folder another account
# wrote into would hold);
# the index always describes the packages in $work/indexed. Prints install_juce's status.
run_install() {   # run_install CASE SERVE
  local case_dir="$work/$1"
  shift
  mkdir -p "$case_dir"
  (
    set -e
    source "$source_dir/tools/deps.sh"
    juce_prefix="$case_dir/juce"
    juce_version=8.0.6
    update_private_apt() { :; }
    juce_revision() { echo "$fixture_revision"; }
    private_apt() {
      local tool=$1 command=$2
      case "$tool $command" in
        "apt-cache show")
          local package=${3%%=*} file
          file="$work/indexed/${package}_${fixture_revision}_all.deb"
          printf 'Package: %s\nVersion: %s\nFilename: pool/main/j/juce/%s\nSHA256: %s\n' \
            "$package" "$fixture_revision" "$(basename "$file")" "$(sha256sum "$file" | cut -d' ' -f1)"
          ;;
        "apt-get download")
          stat -c '%a' . > "$case_dir/download-mode"
          cp "$serve"/*.deb .
          ;;
        *) echo "unexpected apt call: $*" >&2; return 1 ;;
      esac
    }
    serve=$1
    install_juce
  ) > "$case_dir/log" 2>&1
  echo $?
}

# --- The indexed packages, and nothing else: installed. ----------------------------------------
status=$(run_install good "$work/indexed")
[ "$status" -eq 0 ] || fail "the indexed packages were refused: $(cat "$work/good/log")"
[ "$(cat "$work/good/juce/.complete" 2>/dev/null)" = "$fixture_revision" ] || fail "no .complete with $fixture_revision"
grep -q 'the modules' "$work/good/juce/usr/share/juce/modules/juce_core/juce_core.h" 2>/dev/null ||
  fail "the modules were not unpacked"
grep -q '_updater_juce_usr' "$work/good/juce/$config" 2>/dev/null || fail "the CMake package was not made relocatable"
[ "$(cat "$work/good/download-mode" 2>/dev/null)" = 700 ] ||
  fail "downloaded into a folder of mode $(cat "$work/good/download-mode" 2>/dev/null), not 700"

# --- Cases that must leave no JUCE behind: a file that is not the indexed one. ----------------
status=$(run_install swapped "$work/swapped-set")
[ "$status" -ne 0 ] || fail "a package whose SHA-256 differs from the index was accepted"
grep -q "not the one Debian's index holds" "$work/swapped/log" || fail "refused for another reason: $(cat "$work/swapped/log")"
[ ! -e "$work/swapped/juce/.complete" ] || fail "a refused download still left a complete JUCE"
grep -rqs 'swapped in' "$work/swapped/juce" && fail "the swapped-in package was unpacked"

# --- An extra package beside the right ones: never unpacked. ---------------------------------
status=$(run_install extra "$work/extra-set")
[ "$status" -eq 0 ] || fail "an extra file beside the right packages stopped the install: $(cat "$work/extra/log")"
[ ! -e "$work/extra/juce/usr/share/juce/planted.cmake" ] || fail "a package nobody asked for was unpacked"

if [ "$failures" -gt 0 ]; then
  echo "deps_test: $failures failed"
  exit 1
fi
echo "deps_test: all passed"
