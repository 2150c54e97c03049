#!/usr/bin/env bash
# Registers the plug-in and the stand-in servers in the build tree's main Wine prefix
# (BUILD_DIR/wine-prefix-main), the one step before a host, vetro or a script can create
# the test collection by its ProgID. On Windows the same step is:
#   regsvr32 VetroStandIns.dll      (only where the real components are not installed)
#   regsvr32 PLOV204618.dll
#
#   scripts/register.sh [--unregister] [BUILD_DIR]     (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."

unregister=0
if [ "${1:-}" = "--unregister" ]; then
  unregister=1
  shift
fi
build=${1:-build}
wine="$build/wine-run-main.sh"
plugin="$build/src/server/PLOV204618.dll"
standins="$build/platform/servers/VetroStandIns.dll"
tool="$build/platform/servers/standin-register.exe"
for file in "$wine" "$plugin" "$standins" "$tool"; do
  if [ ! -f "$file" ]; then
    echo "register.sh: $file is not built; build first: cmake --build --preset default" >&2
    exit 1
  fi
done

# standin-register says why when it refuses (another server holds one of the names).
if [ "$unregister" -eq 1 ]; then
  "$wine" regsvr32 /u /s "$plugin" || { echo "register.sh: regsvr32 /u $plugin failed" >&2; exit 1; }
  "$wine" "$tool" /u "$standins" || exit 1
  echo "Unregistered the plug-in and the stand-ins from $build/wine-prefix-main"
else
  "$wine" "$tool" "$standins" || exit 1
  "$wine" regsvr32 /s "$plugin" || { echo "register.sh: regsvr32 $plugin failed" >&2; exit 1; }
  echo "Registered the stand-ins and the plug-in in $build/wine-prefix-main"
fi
