#!/usr/bin/env bash
# Registers the plug-in in the build tree's private Wine prefix, the one step a host
# needs before it can create the test collection by its ProgID. On Windows the same step
# is: regsvr32 PLOV204618.dll
#
#   scripts/register.sh [--unregister] [BUILD_DIR]     (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."

action=(/s)
if [ "${1:-}" = "--unregister" ]; then
  action=(/u /s)
  shift
fi
build=${1:-build}
dll="$build/src/server/PLOV204618.dll"
if [ ! -f "$dll" ]; then
  echo "register.sh: $dll is not built; build first: cmake --build --preset default" >&2
  exit 1
fi

status=0
"$build/wine-run.sh" regsvr32 "${action[@]}" "$dll" || status=$?
if [ "$status" -ne 0 ]; then
  echo "register.sh: regsvr32 ${action[*]} $dll failed with exit status $status" >&2
  exit 1
fi
if [ "${action[0]}" = "/u" ]; then
  echo "Unregistered $dll from $build/wine-prefix"
else
  echo "Registered $dll in $build/wine-prefix"
fi
