#!/usr/bin/env bash
# Runs the benchmark the way its figures are published: builds it, registers the plug-in
# and the stand-ins in the build tree's main Wine prefix (the scripted peer creates them by
# ProgID), then runs scan_bench with the scripted peer and writes the figures as JSON to
# BUILD_DIR/scan_bench.json. Arguments go to scan_bench (--quick for a short run).
# Exit status: scan_bench's, 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}

./scripts/setup.sh
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target scan_bench PLOV204618 VetroStandIns standin-register message_dlls
./scripts/register.sh "$build" >/dev/null

wine_path() { WINEPREFIX="$root/$build/wine-prefix-main" winepath -w "$1"; }
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
machine="$cpu, $(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GiB, $(wine --version)"

# The plug-in loads its message DLL by bare name; the scripted peer's cscript finds it in
# the current directory.
cd "$build/platform/messages/dlls"
"$root/$build/wine-run-main.sh" "$root/$build/bench/scan_bench.exe" "$@" \
  --peer "$(wine_path "$root/bench/scripted_peer.vbs")" \
  --json "$(wine_path "$root/$build/scan_bench.json")" \
  --machine "$machine"
