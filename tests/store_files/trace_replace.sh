#!/bin/sh
# Checks, by tracing the Wine server's system calls, that a fix puts the new content in
# the repository file's place in one rename: the repository's name is never unlinked and
# never renamed away, so at no moment does it stand empty. And that the files it makes
# beside a private (0600) repository, the journal and the staged content, are created
# 0600 and never given another mode after. And that the staged file reaches the disk
# (fsync: Wine flushes a file in the program's own process) before the server renames it
# onto the name.
#   tests/store_files/trace_replace.sh BUILD_DIR
# Needs strace, the right to trace the Wine server (a process of the same user), and the
# plug-in registered in the build's prefix: run it as `ctest --preset default -R trace_replace`.
# Prints the trace; exits 0 when the replace was one rename onto the name, 77 (skipped)
# when the server cannot be traced here.
set -eu
command -v strace >/dev/null || { echo "no strace: not checked"; exit 77; }
build=$(cd "${1:?usage: trace_replace.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'kill "$tracer" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$source_dir/examples/sample-repository.json" "$work/sales.json"
chmod 600 "$work/sales.json"
run() { "$build/wine-run.sh" "$build/vetro/vetro.exe" "$@"; }

# The prefix's server, started by a first run and kept for the traced one.
run scan "Z:$work/sales.json" >/dev/null 2>&1 || true
prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$build/wine-run.sh")
server=
for pid in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
  if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then server=$pid; fi
done
[ -n "$server" ] || { echo "no Wine server runs for $prefix"; exit 2; }

strace -f -ttt -y -p "$server" -e trace=rename,renameat,renameat2,unlink,unlinkat,open,openat,chmod,fchmod,fchmodat \
  -o "$work/trace" 2>/dev/null &
tracer=$!
sleep 1
kill -0 "$tracer" 2>/dev/null || { echo "the Wine server cannot be traced here: not checked"; exit 77; }
strace -f -ttt -y -e trace=fsync,fdatasync -o "$work/flushes" "$build/wine-run.sh" "$build/vetro/vetro.exe" \
  fix "Z:$work/sales.json" >/dev/null 2>&1 || { echo "the fix failed"; exit 2; }
sleep 1
kill "$tracer"; wait "$tracer" 2>/dev/null || true

# Only this run's folder: other programs of the prefix may be at work meanwhile.
grep -F "$work/" "$work/trace" > "$work/ours" || true
cat "$work/ours"
# Each call's names: the first quoted one is what is renamed or unlinked; the last of a
# rename is where it goes.
names=$(sed -n 's/^[0-9]* *[0-9.]* *\(rename[a-z0-9]*\|unlink[a-z]*\)(\(.*\)) *= 0.*$/\1 \2/p' "$work/ours" |
  awk -F'"' '{ printf "%s %s %s\n", $1, $2, (NF > 4 ? $4 : "-") }')
echo "$names" | awk '$2 ~ /(^|\/)sales\.json$/ { bad = 1 } END { exit bad }' ||
  { echo "FAULT: the repository's name was renamed away or unlinked"; exit 1; }
echo "$names" | grep -Eq '^rename[a-z0-9]* +[^ ]*sales\.json\.[0-9a-f-]*\.vetro-tmp [^ ]*sales\.json$' ||
  { echo "FAULT: no rename of a staged file onto the name"; exit 1; }

# Every file made beside the repository: created 0600, never changed after.
grep -E 'open(at)?\(.*O_CREAT' "$work/ours" | grep -Eq 'sales\.json\.journal"' ||
  { echo "FAULT: the journal's creation is not in the trace"; exit 1; }
grep -E 'open(at)?\(.*O_CREAT' "$work/ours" | grep -Ev ', 0600\) = [0-9]' &&
  { echo "FAULT: a file was created with another mode than 0600"; exit 1; }
grep -E 'chmod' "$work/ours" && { echo "FAULT: a file's mode was changed"; exit 1; }
test "$(stat -c %a "$work/sales.json" "$work/sales.json.journal" | sort -u)" = 600 ||
  { echo "FAULT: the repository or its journal is not 0600 after the fix"; exit 1; }

# The staged file's flush, in the program's trace, before its rename, in the server's.
staged=$(echo "$names" | sed -n 's/^rename[a-z0-9]* \+\([^ ]*sales\.json\.[0-9a-f-]*\.vetro-tmp\) [^ ]*sales\.json$/\1/p' | head -n 1)
renamed_at=$(grep -F "\"$staged\"" "$work/ours" | grep -E 'rename[a-z0-9]*\(' | awk '{ print $2; exit }')
flushed_at=$(grep -E '(fsync|fdatasync)\([0-9]+<' "$work/flushes" | grep -F "<$staged>" | grep -E '\) = 0$' | awk '{ print $2; exit }')
grep -E 'fsync|fdatasync' "$work/flushes" | grep -F "$work/" || true
[ -n "$flushed_at" ] || { echo "FAULT: the staged file $staged was never flushed"; exit 1; }
awk -v flushed="$flushed_at" -v renamed="$renamed_at" 'BEGIN { exit !(flushed < renamed) }' ||
  { echo "FAULT: the staged file was flushed at $flushed_at, after its rename at $renamed_at"; exit 1; }
echo "ok: one rename onto the name, none away from it; the journal and the staged file made 0600; the staged file flushed before its rename"
