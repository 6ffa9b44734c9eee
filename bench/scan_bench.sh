#!/usr/bin/env bash
# The validating scan of this tree against another revision's (default
# HEAD): simdjson's stage 1 and scanLine over the same generated lines, in
# rounds that alternate which goes first, on one pinned core. Both are
# built here with the Release flags (-O3 -DNDEBUG), the other revision's
# from `git archive` under the namespace brenvik_old (as
# fuzz/decoder_diff.sh does); bench/scan_bench.cpp says what is timed.
#
#   CORE=N bench/scan_bench.sh [REV] [LINES] [ROUNDS]
#
# LINES (default 1,000: about 1 MB, the size of a few of LIVE's batches,
# which stays in the cache as a batch does) from bench/gen_caddy_logs.py;
# ROUNDS default 41; CORE default 2.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
lines=${2:-1000}
rounds=${3:-41}
core=${CORE:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old"
git archive "$rev" src | tar -x -C "$work/old"

flags=(-std=c++23 -O3 -DNDEBUG)
g++ "${flags[@]}" -Dbrenvik=brenvik_old -DSCAN_SHIM_NAME=scanOther -I"$work/old/src" -c bench/scan_shim.cpp \
  -o "$work/old_shim.o" &
g++ "${flags[@]}" -DSCAN_SHIM_NAME=scanThis -Isrc -c bench/scan_shim.cpp -o "$work/new_shim.o" &
objects=("$work/old_shim.o" "$work/new_shim.o")
for f in parser/structural_scan parser/json_keys; do
  name=${f//\//_}
  g++ "${flags[@]}" -Dbrenvik=brenvik_old -I"$work/old/src" -c "$work/old/src/$f.cpp" -o "$work/old_$name.o" &
  g++ "${flags[@]}" -Isrc -c "src/$f.cpp" -o "$work/new_$name.o" &
  objects+=("$work/old_$name.o" "$work/new_$name.o")
done
wait
g++ "${flags[@]}" bench/scan_bench.cpp "${objects[@]}" -lsimdjson -lutf8proc -o "$work/scan_bench"
python3 bench/gen_caddy_logs.py - --days 1 --lines "$lines" --seed 7 >"$work/lines"
taskset -c "$core" "$work/scan_bench" "$rounds" <"$work/lines"
