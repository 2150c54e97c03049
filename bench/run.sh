#!/usr/bin/env bash
# Runs the benchmark the way its figures are published: builds it, registers the plug-in
# and the stand-ins in the build tree's main Wine prefix (the scripted peer creates them by
# ProgID), then runs scan_bench with the scripted peer and writes the figures as JSON to
# BUILD_DIR/scan_bench.json; then the long run of the IDispatch fuzz (FUZZ_CALLS calls,
# 200000 unless set, seed FUZZ_SEED). Arguments go to scan_bench (--quick for a short run).
# Exit status: 1 when a target is missed or the fuzz run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}

./scripts/setup.sh
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target scan_bench dispatch_fuzz_tests PLOV204618 VetroStandIns standin-register message_dlls
./scripts/register.sh "$build" >/dev/null

wine_path() { WINEPREFIX="$root/$build/wine-prefix-main" winepath -w "$1"; }
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
machine="$cpu, $(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GiB, $(wine --version)"

# The plug-in loads its message DLL by bare name; the scripted peer's cscript finds it in
# the current directory.
status=0
(
  cd "$build/platform/messages/dlls"
  "$root/$build/wine-run-main.sh" "$root/$build/bench/scan_bench.exe" "$@" \
    --peer "$(wine_path "$root/bench/scripted_peer.vbs")" \
    --json "$(wine_path "$root/$build/scan_bench.json")" \
    --machine "$machine"
) || status=1

# The fuzz program offers the outside services itself and creates the plug-in from the
# registration above; the registry stand-in it uses refuses every write.
printf '\n=== IDispatch fuzz, %s calls\n' "${FUZZ_CALLS:-200000}"
"$build/wine-run-main.sh" "$build/tests/fuzz/dispatch_fuzz_tests.exe" --gtest_brief=1 \
  --gtest_filter='DispatchFuzz.*' --fuzz-calls="${FUZZ_CALLS:-200000}" --fuzz-seed="${FUZZ_SEED:-0x5EED2026}" \
  || status=1
exit $status
