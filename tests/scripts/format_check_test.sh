#!/usr/bin/env bash
# scripts/format.sh on a scratch repository holding the project's .clang-format: a badly
# formatted line that changed is flagged and formatted, an old one never is.
#   format_check_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$(cd "${1:?usage: format_check_test.sh SOURCE_DIR}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

old_line='int  old_code( ) {return 1;}'   # today's code that the style would change
good_line='int added() { return 2; }'
bad_line='int   added( ) {return 2;}'

# A repository whose first commit holds the old line.
fresh() {
  rm -rf "$scratch/repo" && mkdir -p "$scratch/repo/scripts" && cd "$scratch/repo" || exit 2
  cp "$source_dir/.clang-format" . && cp "$source_dir/scripts/format.sh" scripts/ || exit 2
  git init -q . && git config user.email t@example.invalid && git config user.name t
  printf '%s\n' "$old_line" >code.cpp
  git add . && git commit -qm old
}
commit_line() { printf '%s\n%s\n' "$old_line" "$1" >code.cpp && git commit -qam "$2"; }
check() { ./scripts/format.sh --check "$@" >"$scratch/out" 2>&1; }

# A changed line, committed: flagged when badly formatted, passed when not.
for row in "good:$good_line:0" "bad:$bad_line:1"; do
  name="${row%%:*}" rest="${row#*:}"
  line="${rest%:*}" expected="${rest##*:}"
  fresh && commit_line "$line" "$name"
  check; status=$?
  [ "$status" -eq "$expected" ] || fail "$name changed line: --check exit $status, expected $expected: $(cat "$scratch/out")"
  if [ "$expected" -eq 1 ]; then
    grep -qF -- "-$bad_line" "$scratch/out" || fail "the bad line is not shown: $(cat "$scratch/out")"
    grep -qF -- "-$old_line" "$scratch/out" && fail "the old line is flagged: $(cat "$scratch/out")"
  fi
done

# A bad line not committed yet is a changed line too.
fresh && commit_line "$good_line" good
printf '%s\n%s\n%s\n' "$old_line" "$good_line" 'int   later( ) {return 3;}' >code.cpp
check && fail "an uncommitted bad line passes --check"

# Formatting touches the changed line alone; afterwards --check passes.
fresh && commit_line "$bad_line" bad
./scripts/format.sh >"$scratch/out" 2>&1 || fail "format.sh failed: $(cat "$scratch/out")"
[ "$(cat code.cpp)" = "$(printf '%s\n%s' "$old_line" "$good_line")" ] ||
  fail "format.sh made: $(cat code.cpp)"
check || fail "--check after format.sh: $(cat "$scratch/out")"

# --base reaches further back than the last commit.
fresh && commit_line "$bad_line" bad && git commit -q --allow-empty -m later
check || fail "HEAD^ is an empty commit, yet --check fails: $(cat "$scratch/out")"
check --base HEAD~2 && fail "--base HEAD~2 misses the bad line"

# A clang-format that cannot run is a failed check, never a pass.
fresh && commit_line "$bad_line" bad
mkdir -p "$scratch/broken" && printf '#!/bin/sh\necho "clang-format: broken" >&2\nexit 1\n' >"$scratch/broken/clang-format"
chmod +x "$scratch/broken/clang-format"
PATH="$scratch/broken:$PATH" ./scripts/format.sh --check >"$scratch/out" 2>&1; status=$?
[ "$status" -eq 2 ] || fail "a broken clang-format: --check exit $status, expected 2: $(cat "$scratch/out")"

# A commit without a parent (a shallow clone) has nothing to compare with.
fresh
printf '%s\n' "$bad_line" >>code.cpp && git commit -qam bad --amend
check || fail "a first commit fails --check: $(cat "$scratch/out")"
grep -q 'nothing checked' "$scratch/out" || fail "a first commit does not say nothing was checked"

[ "$failures" -eq 0 ] && echo "format.sh: all cases pass"
exit $((failures > 0))
