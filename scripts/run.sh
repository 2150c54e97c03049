#!/usr/bin/env bash
# The main job: sets everything up (packages, configure, build, registration of the
# plug-in and the stand-ins in the build tree's main Wine prefix), then runs vetro on a
# copy of the sample repository, so that the sample stays as shipped: the scan with its
# findings, the fix, and the clean scan after it, through the `vetro` command the build
# leaves in BUILD_DIR/bin. BUILD_DIR chooses another build tree than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

./scripts/setup.sh
cmake --preset default -B "$build"
cmake --build "$build" --target vetro PLOV204618 VetroStandIns standin-register
./scripts/register.sh "$build"

work=$build/run
mkdir -p "$work"
repository="$work/sales.json"
cp examples/sample-repository.json "$repository"
rm -f "$repository.journal"

vetro() { "$build/bin/vetro" "$@"; }

# Runs a step and checks its exit status (scan: 1 problems found, 0 nothing found).
step() {
  local expected=$1
  shift
  printf '\n=== vetro %s\n' "$*"
  local status=0
  vetro "$@" || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "run.sh: vetro $* ended with exit status $status, expected $expected" >&2
    exit 1
  fi
}

step 1 scan "$repository"
step 0 fix "$repository"
step 0 scan "$repository"

printf '\n=== The journal, %s\n' "$repository.journal"
cat "$repository.journal"
printf '\nThe sample as shipped: examples/sample-repository.json; the fixed copy: %s\n' "$repository"
printf '\nvetro is a command: %s/bin/vetro. To run it as `vetro` from any folder:\n' "$build"
printf '  export PATH="%s/bin:$PATH"\n' "$(cd "$build" && pwd)"
