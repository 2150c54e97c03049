#!/usr/bin/env bash
# Formats, or with --check only checks, the C++ lines that changed: those that differ between
# a base commit and the working tree. Old code is never touched nor flagged.
#
#   scripts/format.sh [--check] [--base COMMIT]
#
# The base is --base, else $FORMAT_BASE, else HEAD^: the last commit and whatever is not
# committed yet. On a checkout of main (CI) that is what the last commit or merge brought.
# A commit without a parent (a first commit, a shallow clone of depth 1) has nothing to
# compare with: nothing is checked. Exit status 1 when --check finds a line to format.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
base="${FORMAT_BASE:-HEAD^}"
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=true ;;
    --base) base="${2:?--base needs a commit}"; shift ;;
    *) echo "format.sh: unknown argument $1 (usage: format.sh [--check] [--base COMMIT])" >&2; exit 2 ;;
  esac
  shift
done

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format.sh: not a git checkout; nothing checked"
  exit 0
fi
if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "format.sh: no commit $base to compare with; nothing checked"
  exit 0
fi

extensions=cpp,h
if $check; then
  # git clang-format's --diff exits 0 whether or not it finds a diff (told by its header),
  # and other than 0 when it cannot check at all: that is a failure, never a pass.
  status=0
  diff="$(git clang-format --quiet --diff --extensions "$extensions" "$base")" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "format.sh: git clang-format could not check the changed lines (exit status $status)" >&2
    exit 2
  fi
  if grep -q '^diff --git' <<<"$diff"; then
    printf '%s\n' "$diff"
    echo "format.sh: the lines above changed since $base and are not formatted; run scripts/format.sh" >&2
    exit 1
  fi
  echo "format.sh: the C++ lines changed since $(git rev-parse --short "$base") are formatted"
else
  # --force: the lines to format are usually not committed yet.
  git clang-format --force --quiet --extensions "$extensions" "$base"
fi
