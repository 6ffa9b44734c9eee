#!/usr/bin/env bash
# Two builds' Google Benchmark programs side by side: for each round, one
# repetition of every benchmark from build A and from build B, the order
# alternated round by round (A B, B A, ...), on one pinned core. Prints, per
# benchmark, the ratio B/A of the CPU times of each pair as min / median /
# max over the rounds: below 1 means B is faster.
#
#   bench/compare_builds.sh BUILD_A BUILD_B [ROUNDS] [PROGRAM...]
#   bench/compare_builds.sh ../before/build-bench build-bench 9 parser_bench view_bench
#
# ROUNDS defaults to 9, PROGRAM to parser_bench and view_bench (each found
# as BUILD/bench/PROGRAM); CORE (default 2) is the core both sides run on.
# What it leaves out: everything outside the benchmark loops (process start,
# input generation), and any benchmark that only one of the builds has.
set -euo pipefail

a=${1:?build A}
b=${2:?build B}
rounds=${3:-9}
shift $(($# < 3 ? $# : 3))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(parser_bench view_bench)
core=${CORE:-2}

work=$(mktemp -d /tmp/brenvik-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

for p in "${programs[@]}"; do
  for side in "$a" "$b"; do
    [ -x "$side/bench/$p" ] || { echo "compare_builds: no $side/bench/$p" >&2; exit 2; }
  done
  for ((r = 0; r < rounds; r++)); do
    order=(A B)
    ((r % 2 == 0)) || order=(B A)
    for s in "${order[@]}"; do
      dir=$a
      [ "$s" = B ] && dir=$b
      taskset -c "$core" "$dir/bench/$p" --benchmark_repetitions=1 --benchmark_out_format=json \
        --benchmark_out="$work/$p.$s.$r.json" >/dev/null 2>&1
    done
  done
done

python3 - "$work" "$rounds" "${programs[@]}" <<'EOF'
import json, statistics, sys
work, rounds, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def times(path):
    with open(path) as f:
        return {b["name"]: b["cpu_time"] for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"}
print(f"{'benchmark':34} {'A (median)':>12} {'B (median)':>12}   B/A min / median / max over {rounds} pairs")
for p in programs:
    pairs = {}
    for r in range(rounds):
        ta, tb = times(f"{work}/{p}.A.{r}.json"), times(f"{work}/{p}.B.{r}.json")
        for name in ta.keys() & tb.keys():
            pairs.setdefault(name, []).append((ta[name], tb[name]))
    for name in sorted(pairs):
        ps = pairs[name]
        ratios = sorted(tb / ta for ta, tb in ps)
        ma = statistics.median(ta for ta, _ in ps)
        mb = statistics.median(tb for _, tb in ps)
        print(f"{name:34} {ma:12.4g} {mb:12.4g}   {ratios[0]:.3f} / {statistics.median(ratios):.3f} / {ratios[-1]:.3f}")
EOF
