#!/usr/bin/env bash
# Measures the remote aggregation job on a week of Caddy logs (about 1 GB
# over several rotated and gzipped files, made by gen_caddy_logs.py):
#   - the job's irreducible work: zcat -f FILES | awk PROGRAM > /dev/null
#   - the first load (no caches), the cached reload, and the reload after
#     10,000 new lines in the live log,
#   - the size of the report the job sends back,
# under mawk and gawk, all in one run. The job's script is run by bash on
# this host, which is the work sshd would start for it on the host.
#
# usage: bench/aggregation_bench.sh [BUILD_DIR] [--mb N] [--runs N]
#   BUILD_DIR holds the built libraries (default: build); the script text
#   comes from buildAggregationScript itself.
# Everything generated lives in one /tmp directory and is removed at exit,
# with the job's cache files for those logs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=build
mb=1000
runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --mb) mb=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
case $build in /*) ;; *) build=$root/$build ;; esac

work=$(mktemp -d /tmp/aggbench.XXXXXX)
logs=$work/logs
# The job's caches for these logs, in this user's cache directory.
cache_dir=/tmp/brenvik-$(id -u)
drop_caches() {
  local f key
  for f in "$logs"/*; do
    [ -e "$f" ] || continue
    key=$(printf '%s' "$f" | tr -c 'A-Za-z0-9' '_')
    rm -f "$cache_dir"/v*-"${key}.cache"  # every report version's
  done
}
cleanup() {
  drop_caches
  rm -rf "$work"
}
trap cleanup EXIT

# A small program that prints the job's script for a log path and an awk.
cat > "$work/dump.cpp" <<'EOF'
#include <iostream>
#include <string>
#include "host/aggregation_script.h"
int main(int argc, char** argv) {
  if (argc > 3) {
    std::cout << brenvik::host::buildAggregationScript(argv[1], std::stoi(argv[2]), argv[3]);
  } else {
    std::cout << brenvik::host::kAggregationAwkProgram;
  }
}
EOF
g++ -std=c++23 -O2 -I "$root/src" "$work/dump.cpp" \
  "$build/src/host/libbrenvik_host.a" "$build/src/core/libbrenvik_core.a" -lutf8proc -lfmt -o "$work/dump"

echo "generating ${mb} MB of logs in $logs ..."
python3 "$here/gen_caddy_logs.py" "$logs" --mb "$mb" --days 7 --files 8
live=$logs/access.log
program=$("$work/dump")
echo
ls -l "$logs" | tail -n +2 | awk '{ printf "  %12s  %s\n", $5, $9 }'
printf '  lines: %s, uncompressed bytes: %s\n' \
  "$(zcat -f "$logs"/* | wc -l)" "$(zcat -f "$logs"/* | wc -c)"
echo

# Wall-clock seconds of one command (stdout discarded).
timed() {
  local t0 t1
  t0=$(date +%s.%N)
  eval "$1" > /dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
# The smaller of a best-so-far value (may be empty) and a new one.
least() {
  if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}

# 10,000 more lines for the live log, shaped like the others.
python3 "$here/gen_caddy_logs.py" "$work/extra" --mb 10 --days 0.01 --files 1 --seed 2
head -n 10000 "$work/extra/access.log" > "$work/extra.lines"
[ "$(wc -l < "$work/extra.lines")" = 10000 ]
cp "$live" "$work/live.orig"

files=$(find "$logs" -type f | sort | tr "\n" " ")
# The measurements of one awk alternate within each round, so that a busy
# host slows all of them alike; each figure is the best of $runs rounds.
printf '%-6s %-28s %9s %9s\n' awk measurement seconds ratio
ratio() { echo "scale=3; $1 / $2" | bc -l; }
for awk in mawk gawk; do
  script=$("$work/dump" "$live" 8 "$awk")
  raw= rawc= first= cached= grown=
  for ((round = 0; round < runs; round++)); do
    # shellcheck disable=SC2086
    raw=$(least "$raw" "$(timed "zcat -f $files | $awk -v cutoff=0 -v bucket=3600 \"\$program\"")")
    # shellcheck disable=SC2086
    rawc=$(least "$rawc" "$(timed "zcat -f $files | LC_ALL=C $awk -v cutoff=0 -v bucket=3600 \"\$program\"")")
    cp "$work/live.orig" "$live"
    drop_caches
    first=$(least "$first" "$(timed "bash -c \"\$script\"")")
    cached=$(least "$cached" "$(timed "bash -c \"\$script\"")")
    cat "$work/extra.lines" >> "$live"
    grown=$(least "$grown" "$(timed "bash -c \"\$script\"")")
  done
  cp "$work/live.orig" "$live"
  printf '%-6s %-28s %9.3f\n' "$awk" "zcat -f | awk" "$raw"
  printf '%-6s %-28s %9.3f\n' "$awk" "zcat -f | LC_ALL=C awk" "$rawc"
  printf '%-6s %-28s %9.3f %9s\n' "$awk" "first load" "$first" "$(ratio "$first" "$rawc")x"
  printf '%-6s %-28s %9.3f %9s\n' "$awk" "cached reload" "$cached" "$(ratio "$cached" "$first")"
  printf '%-6s %-28s %9.3f %9s\n' "$awk" "reload after 10000 lines" "$grown" "$(ratio "$grown" "$first")"
done
echo
echo "ratio: first load / zcat -f | LC_ALL=C awk; reloads / first load"

# What the job sends back for the week: bytes and lines of the whole output.
drop_caches
bash -c "$("$work/dump" "$live" 8 mawk)" > "$work/report"
printf 'report: %s bytes, %s lines\n' "$(wc -c < "$work/report")" "$(wc -l < "$work/report")"

# The reports stay the same under both awks, with or without LC_ALL=C.
drop_caches
a=$(bash -c "$("$work/dump" "$live" 8 mawk)" | md5sum)
drop_caches
b=$(bash -c "$("$work/dump" "$live" 8 gawk)" | md5sum)
c=$(zcat -f "$live" | gawk -v cutoff=0 -v bucket=3600 "$program" | md5sum)
d=$(zcat -f "$live" | LC_ALL=C gawk -v cutoff=0 -v bucket=3600 "$program" | md5sum)
[ "$a" = "$b" ] && [ "$c" = "$d" ] && echo "reports identical under mawk and gawk, with and without LC_ALL=C"
