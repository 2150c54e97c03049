#!/usr/bin/env bash
# Installs what is missing, builds everything, runs the whole test suite under Wine, then
# checks that the C++ lines the last commit changed are formatted (scripts/format.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default
status=0
ctest --preset default "$@" || status=$?
./scripts/format.sh --check || status=1
exit $status
