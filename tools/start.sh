#!/usr/bin/env bash
# Sets up a Debian 12 machine for the updater, builds it and starts it.
# Safe to run again: it installs only what is missing and rebuilds only what changed.
# Run it as root or with sudo; the build and the window then belong to the invoking user.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/lib.sh"

run_as_root_or_sudo "$top/tools/deps.sh" build
configure_tree "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DUPDATER_GUI=ON -DUPDATER_TESTS=OFF -DUPDATER_BENCH=OFF
as_invoking_user cmake --build "$top/build/release" --target VardleUpdater
exe=$(find "$top/build/release/app" -type f -name vardle-modulation-updater -perm -u+x | head -n 1)
echo "start: $exe"
as_invoking_user "$exe"
