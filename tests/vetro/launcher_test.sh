#!/usr/bin/env bash
# The `vetro` command of a build tree (BUILD_DIR/bin/vetro) as a user runs it: found on the
# PATH through a link, in a folder outside the build tree, with relative names, names
# that hold spaces and quotes, the README's nightly job as written, its standard streams
# apart and its exit status passed through.
#
#   tests/vetro/launcher_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/caller/repositories" "$work/caller/sub"
ln -s "$build/bin/vetro" "$work/bin/vetro"
export PATH="$work/bin:$PATH"
# The user's own Wine settings never reach the build tree's prefix.
export WINEPREFIX="$work/not-this-prefix"
cd "$work/caller"

sample="$source/examples/sample-repository.json"
cp "$sample" sales.json
cp "$sample" "it's my sales.json"
cp "$sample" sub/sales.json
cp "$sample" repositories/a.json
cp "$sample" repositories/b.json
# A repository whose items all resolve: the sample without its dangling items.
python3 - "$sample" clean.json <<'EOF'
import json, sys
repository = json.load(open(sys.argv[1]))
known = {item["id"] for item in repository["objects"]}
repository["systemDimension"]["items"] = [i for i in repository["systemDimension"]["items"] if i["object"] in known]
json.dump(repository, open(sys.argv[2], "w"), indent=2)
EOF

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# run NAME EXPECTED_STATUS ARGUMENTS...: runs `vetro` from the PATH, keeping NAME.out and NAME.err.
run() {
  local name=$1 expected=$2
  shift 2
  local status=0
  vetro "$@" >"$name.out" 2>"$name.err" </dev/null || status=$?
  if [ "$status" -ne "$expected" ]; then
    fail "$name: vetro $* ended with $status, expected $expected; its standard error: $(cat "$name.err")"
  fi
}
holds() {  # holds NAME.STREAM TEXT
  grep -qF -- "$2" "$1" || fail "$1 does not hold '$2': $(head -c 2000 "$1")"
}

run version 0 --version
holds version.out "vetro 1."
holds version.out "PLOV204618.cPLOV204618_TestCollection"
holds version.out "PLOV204618.dll, file version 1.0.0.0"
holds version.out "Journal format: 1"
[ "$(command -v vetro)" = "$work/bin/vetro" ] || fail "vetro is not the one on the PATH"
[ ! -e "$WINEPREFIX" ] || fail "the caller's WINEPREFIX was used"

# Relative names from the caller's folder; the file is named as given.
run scan 1 scan sales.json
holds scan.out "Repository: sales.json"
holds scan.out "Week"
run scan-clean 0 scan clean.json
run fix-sub 0 fix sub/sales.json
[ -f sub/sales.json.journal ] || fail "the fix of sub/sales.json left no sub/sales.json.journal"
cmp -s sales.json "$sample" || fail "a scan changed sales.json"
run list-sub 0 undo --list sub/sales.json
holds list-sub.out "Runs in the journal sub/sales.json.journal of sub/sales.json"
holds list-sub.out "no: vetro undo takes it back"
run dry-sub 0 undo --dry-run sub/sales.json
holds dry-sub.out "Would put back 3 items"
run undo-sub 1 undo sub/sales.json
cmp -s sub/sales.json "$sample" || fail "the undo did not put sub/sales.json back as it was"

# An argument is passed exactly, spaces and quotes kept (a Windows file name holds no
# double quote: the ProgID, which vetro repeats, carries them).
run odd-name 1 scan --json "it's my sales.json"
holds odd-name.out '"repository": "it'"'"'s my sales.json"'
run quotes 2 scan --collection 'a "b" \" c\' clean.json
holds quotes.err 'The test collection a "b" \" c\ is not registered'

# Standard output and standard error apart; the exit status of a failure.
run missing 2 scan no-such.json
[ ! -s missing.out ] || fail "a failed scan wrote to standard output: $(cat missing.out)"
holds missing.err "vetro: "
holds missing.err "no-such.json"
run usage 2 --bogus
holds usage.err "vetro: unknown option --bogus"
run help 0 --help
holds help.out "Usage: vetro scan"
# Standard input from a pipe: vetro reads none of it, and runs as from a terminal.
printf 'not for vetro\n' | vetro scan clean.json >piped.out 2>&1 || fail "a scan with standard input from a pipe failed: $(cat piped.out)"

# The README's nightly job, as written: a relative report name, a folder by relative and by full name.
run nightly 1 scan -j 8 --junit vetro-results.xml repositories
run nightly-full 1 scan -j 8 --junit vetro-results-full.xml "$work/caller/repositories"
for report in vetro-results.xml vetro-results-full.xml; do
  python3 - "$report" <<'EOF' || fail "$report is not the JUnit report of two files with problems"
import sys, xml.etree.ElementTree as tree
root = tree.parse(sys.argv[1]).getroot()
suites = root.findall("testsuite")
names = [s.get("name").replace("\\", "/") for s in suites]
assert [n.rsplit("/", 1)[-1] for n in names] == ["a.json", "b.json"], names
assert all(int(s.get("failures")) > 0 for s in suites)
EOF
done

# A launcher whose vetro.exe is not built says so, with vetro's status for a failure.
sed "s|^exe=.*|exe=\"$work/not-built/vetro.exe\"|" "$build/bin/vetro" >"$work/bin/unbuilt"
chmod +x "$work/bin/unbuilt"
status=0
unbuilt --version >unbuilt.out 2>unbuilt.err || status=$?
[ "$status" -eq 2 ] || fail "a launcher without vetro.exe ended with $status"
holds unbuilt.err "vetro: $work/not-built/vetro.exe is not built; build first"

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "launcher: all checks passed"
