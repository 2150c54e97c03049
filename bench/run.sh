#!/usr/bin/env bash
# Runs the benchmark the way its figures are published: builds it, registers the plug-in
# and the stand-ins in the build tree's main Wine prefix (the scripted peer creates them by
# ProgID), then runs, one after the other:
#   scan_bench    the scan against its floors, its memory, the scripted peer
#   json_bench    the JSON reader against nlohmann's SAX parser, on a file of 10^6 items
#   race.py       vetro scan and fix against a Python 3 script, jq and a native floor, the fix of
#                 10^6 items all dangling, and vetro's report of many records
#   the long run of the IDispatch fuzz (FUZZ_CALLS calls, 200000 unless set, seed FUZZ_SEED)
# The figures go to the terminal and as JSON to BUILD_DIR/bench/ (scan_bench.json,
# json_bench.txt, race.json); bench/write_figures.py then makes BUILD_DIR/bench/README-section.md
# and BUILD_DIR/bench/last-results.json from them (--publish also copies the two into bench/ and
# puts the section into README.md between its markers).
# Arguments: --quick (small sizes only), --publish. Exit status: 1 when a target is missed
# or a part fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}

quick=()
publish=()
for argument in "$@"; do
  case $argument in
    --quick) quick=(--quick) ;;
    --publish) publish=(--publish) ;;
    *) echo "usage: bench/run.sh [--quick] [--publish]" >&2; exit 2 ;;
  esac
done

./scripts/setup.sh
# The benchmark's own packages, each installed only when missing: nlohmann's header-only
# JSON library (json_bench), jq and simdjson (the race's competitors). The product uses none.
bench_packages=()
for p in nlohmann-json3-dev jq libsimdjson-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || bench_packages+=("$p")
done
if [ ${#bench_packages[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing for the benchmark: ${bench_packages[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${bench_packages[@]}" >/dev/null
fi
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target scan_bench json_bench native_floor vetro dispatch_fuzz_tests PLOV204618 VetroStandIns \
  standin-register message_dlls
./scripts/register.sh "$build" >/dev/null

out=$root/$build/bench
work=$out/race-files
mkdir -p "$work"
wine_path() { WINEPREFIX="$root/$build/wine-prefix-main" winepath -w "$1"; }
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
machine="$cpu, $(nproc) CPUs, $(free -g | awk '/^Mem:/ {print $2}') GiB, $(wine --version), $(uname -sr)"
status=0

# The plug-in loads its message DLL by bare name; the scripted peer's cscript finds it in
# the current directory.
printf '\n=== scan_bench\n'
(
  cd "$build/platform/messages/dlls"
  "$root/$build/wine-run-main.sh" "$root/$build/bench/scan_bench.exe" "${quick[@]}" \
    --peer "$(wine_path "$root/bench/scripted_peer.vbs")" \
    --json "$(wine_path "$out/scan_bench.json")" \
    --machine "$machine"
) || status=1

printf '\n=== json_bench\n'
items=1000000; [ ${#quick[@]} -eq 0 ] || items=10000
json_file=$work/items-$items-1pct.json  # the race reads the same file
[ -f "$json_file" ] || /usr/bin/python3 examples/make_large_repository.py --items $items --output "$json_file" \
  --id-prefix A --name-prefix "Item " --digits 7
"$build/wine-run-main.sh" "$build/bench/json_bench.exe" "$(wine_path "$json_file")" 9 | tee "$out/json_bench.txt" \
  || status=1

printf '\n=== race.py\n'
# The race runs under Debian's python3, as does the script it times (not a python3 first on PATH).
race_status=0
/usr/bin/python3 bench/race.py "${quick[@]}" --wrapper "$build/wine-run-main.sh" --vetro "$build/vetro/vetro.exe" \
  --floor "$build/bench/native-floor" --work "$work" --output "$out/race.json" || race_status=$?
[ $race_status -eq 0 ] || status=1
[ $race_status -ne 2 ] || echo "bench/run.sh: the race failed (exit status 2); its figures are not written" >&2

[ $race_status -eq 2 ] || /usr/bin/python3 bench/write_figures.py "${publish[@]}" --machine "$machine" --figures "$out" || status=1

# The fuzz program offers the outside services itself and creates the plug-in from the
# registration above; the registry stand-in it uses refuses every write.
printf '\n=== IDispatch fuzz, %s calls\n' "${FUZZ_CALLS:-200000}"
"$build/wine-run-main.sh" "$build/tests/fuzz/dispatch_fuzz_tests.exe" --gtest_brief=1 \
  --gtest_filter='DispatchFuzz.*' --fuzz-calls="${FUZZ_CALLS:-200000}" --fuzz-seed="${FUZZ_SEED:-0x5EED2026}" \
  || status=1
exit $status
