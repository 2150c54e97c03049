#!/usr/bin/env bash
# Measures vetro's reports on repositories whose items are all dangling, at 10^4, 10^5
# and 10^6 items (one record each): the time of `scan --json` against the plain table
# scan of the same file, in alternating rounds so that the machine's drift falls on both,
# and the peak resident memory of each run (the Wine process, so Wine's own share is in
# it). Also the memory a record takes: a repository of the same size whose items all
# resolve, against one whose items all dangle. Not a test: figures for a person to read.
#
#   tests/vetro/measure_reports.sh [BUILD_DIR] [ROUNDS]      (build, 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rounds=${2:-3}
run="$build/wine-run-main.sh"
vetro="$build/vetro/vetro.exe"
[ -x /usr/bin/time ] || { echo "measure_reports.sh: needs /usr/bin/time" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# count items referring to A1..An; the objects are A1..An (all resolve) or B1..Bn (none do).
repository() {
  awk -v n="$1" -v object="$2" 'BEGIN {
    print "{\"version\": 1, \"project\": {\"id\": \"P\", \"name\": \"Project\"}, \"schema\": {\"id\": \"S\", \"name\": \"Schema\"},"
    print "\"objects\": ["
    for (i = 1; i <= n; i++) printf "{\"id\": \"%s%d\", \"name\": \"Attribute %d\", \"type\": 12}%s\n", object, i, i, (i < n ? "," : "")
    print "],"
    print "\"systemDimension\": {\"id\": \"D\", \"name\": \"SystemDimension\", \"items\": ["
    for (i = 1; i <= n; i++) printf "{\"object\": \"A%d\", \"name\": \"Attribute %d\", \"type\": 12}%s\n", i, i, (i < n ? "," : "")
    print "]}}"
  }'
}

# One run: "seconds peak-KB".
measure() {
  /usr/bin/time -f "%e %M" -o "$scratch/time" "$run" "$vetro" "$@" >/dev/null 2>/dev/null || true
  tail -n 1 "$scratch/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf "%9s  %14s  %14s  %10s  %12s  %14s\n" items "json s (med)" "table s (med)" json/table "json peak MB" "bytes/record"
for n in 10000 100000 1000000; do
  repository "$n" A >"$scratch/sound.json"
  repository "$n" B >"$scratch/dangling.json"
  : >"$scratch/json" ; : >"$scratch/table" ; : >"$scratch/ratio"
  for ((round = 1; round <= rounds; round++)); do
    # a b, then b a: neither always goes first.
    if ((round % 2)); then
      read -r js jm < <(measure scan --json "$scratch/dangling.json"); read -r ts tm < <(measure scan "$scratch/dangling.json")
    else
      read -r ts tm < <(measure scan "$scratch/dangling.json"); read -r js jm < <(measure scan --json "$scratch/dangling.json")
    fi
    echo "$js" >>"$scratch/json"; echo "$ts" >>"$scratch/table"
    awk -v a="$js" -v b="$ts" 'BEGIN { printf "%.3f\n", a / b }' >>"$scratch/ratio"
    echo "$jm" >>"$scratch/peak"
  done
  read -r _ soundPeak < <(measure scan "$scratch/sound.json")
  read -r _ danglingPeak < <(measure scan "$scratch/dangling.json")
  printf "%9d  %14s  %14s  %10s  %12d  %14d\n" "$n" "$(median <"$scratch/json")" "$(median <"$scratch/table")" \
    "$(median <"$scratch/ratio")" $(( $(median <"$scratch/peak") / 1024 )) $(( (danglingPeak - soundPeak) * 1024 / n ))
  echo "           json runs: $(tr '\n' ' ' <"$scratch/json")  table runs: $(tr '\n' ' ' <"$scratch/table")"
  : >"$scratch/peak"
done
