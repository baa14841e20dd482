#!/usr/bin/env bash
# Sets up a Debian 12 or 13 machine for the tests, builds everything and runs every test:
# the unit and end-to-end tests of the Release build, the GUI-free code under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, a bounded run of
# the frame parser's fuzzer, and the Debian package test.
# Run it as yourself, not with sudo: it asks for sudo only to install missing Debian packages
# and for the package test (which installs and purges the package), and says so first. As root
# (CI) it needs no sudo. Safe to run again: it installs only what is missing and rebuilds only
# what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/lib.sh"

if [ $# -gt 0 ]; then
  echo "usage: $0   (no options: installs what is missing, builds everything and runs every test)" >&2
  exit 2
fi
refuse_sudo

"$top/tools/deps.sh" test
# ccache (where installed) names the files it caches relative to the top of the tree, so a second
# clone, or CI's fresh one, compiles from what an earlier build of the same sources left.
export CCACHE_BASEDIR="$top"
# The presets (CMakePresets.json) are found from the top of the tree.
cd "$top"

configure() {   # configure PRESET: a preset of CMakePresets.json, its tree build/PRESET
  configure_preset "$1" >/dev/null
}

section() { printf '\n==== %s (at %d s) ====\n' "$*" "$SECONDS"; }

results_of() {   # results_of PRESET: where ctest leaves what it ran
  local tree=$1
  [ "$tree" = package ] && tree=release   # the package test runs in the Release tree
  echo "$top/build/$tree/Testing/Temporary"
}

# The failed tests of a run, each with the end of its output, between two marker lines: a long
# log is often read from its end (CI shows its last lines), and .ci/run repeats this part there.
report_failures() {   # report_failures PRESET
  local results entry name shown=0
  results=$(results_of "$1")
  [ -s "$results/LastTestsFailed.log" ] || return 0
  echo "check: the failed tests of the $1 run:"
  while IFS= read -r entry; do
    name=${entry#*:}
    if [ "$shown" -ge 5 ]; then
      echo "  ... and more: $results/LastTestsFailed.log"
      break
    fi
    echo "--- $name (the end of its output)"
    awk -v name="$name" '
      /^[0-9]+\/[0-9]+ Testing: / { inside = (substr($0, index($0, ": ") + 2) == name) }
      inside && /^<end of output>/ { inside = 0; output = 0 }
      output { print }
      inside && /^Output:/ { output = 1; getline }   # the rule line after it
    ' "$results/LastTest.log" | tail -n 40
    shown=$((shown + 1))
  done < "$results/LastTestsFailed.log"
  echo "check: end of the failed tests"
}

# Runs a preset's tests and adds their counts to the totals; stops at the first failing run.
passed_total=0
failed_total=0
run_ctest() {   # run_ctest PRESET
  local log status
  log=$(mktemp)
  rm -f "$(results_of "$1")/LastTestsFailed.log"   # an earlier run's
  set +e
  ctest --preset "$1" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  local line total failed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [ -n "$line" ]; then
    failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/')
    total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
    passed_total=$((passed_total + total - failed))
    failed_total=$((failed_total + failed))
  fi
  if [ "$status" -ne 0 ]; then
    report_failures "$1"
    echo "check: $passed_total passed, $((failed_total > 0 ? failed_total : 1)) failed"
    exit "$status"
  fi
}

section "Release build and tests"
configure release
cmake --build "$top/build/release"
run_ctest release

section "AddressSanitizer + UndefinedBehaviorSanitizer (GUI-free code)"
configure asan
cmake --build "$top/build/asan"
run_ctest asan

section "ThreadSanitizer (GUI-free code)"
configure tsan
cmake --build "$top/build/tsan"
run_ctest tsan

section "Fuzzing the frame parser (libFuzzer, bounded)"
configure fuzz
cmake --build "$top/build/fuzz" --target protocol_fuzzer
run_ctest fuzz

section "Debian package: build, install, update the simulated pedal, purge"
echo "check: the package test installs the package it builds, then purges it (through sudo unless root)"
run_ctest package

section "All tests"
echo "check: finished in $SECONDS s"
echo "check: $passed_total passed, $failed_total failed"
