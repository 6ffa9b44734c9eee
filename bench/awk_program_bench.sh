#!/usr/bin/env bash
# The history job's awk program alone, several versions of it side by side,
# over the files of a generated week (gen_caddy_logs.py DIR --mb 1000 --days
# 7 --files 8), each file as the job reads it:
#   zcat -f FILE | LC_ALL=C taskset -c CORES AWK -v cutoff=0 -v bucket=3600
#                  -v choice= -f PROGRAM > /dev/null
# the files one after another. Each round runs every program once, their
# order rotated by one each round, so that load from elsewhere on the
# machine meets each of them as often in each place; the wall-clock seconds
# of a program's pass over all files, and its ratio to the first program of
# the same round, are printed with their min / median / max over the rounds,
# with the bytes of each program's reports as text (summed over the files)
# and as gzip -1 -n members, one a report (as the job sends them). Left out: the shell of the job,
# caches, SSH.
#
# usage: bench/awk_program_bench.sh --logs DIR [--awk AWK] [--rounds N] [--cores LIST]
#                                   PROGRAM...
#   the first PROGRAM is the one the ratios are to.
set -euo pipefail

awk=mawk
rounds=5
cores=12-13
logs=
while [ $# -gt 0 ]; do
  case $1 in
    --awk) awk=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --logs) logs=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ -z "$logs" ] || [ $# -lt 1 ]; then sed -n '/^# usage/,/^# *the first/p' "$0" >&2; exit 2; fi
progs=("$@")
files=("$logs"/access*)

# $awk unquoted: "busybox awk" is two words.
# shellcheck disable=SC2086
run() { zcat -f "$2" | LC_ALL=C taskset -c "$cores" $awk -v cutoff=0 -v bucket=3600 -v choice= -f "$1"; }
pass() { # PROGRAM: every file through the program; prints the seconds
  local start end f
  start=$(date +%s.%N)
  for f in "${files[@]}"; do run "$1" "$f"; done > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
sizes() { # PROGRAM: the bytes of its reports, as text and as gzip members
  local f text=0 packed=0
  for f in "${files[@]}"; do
    run "$1" "$f" > "$report"
    text=$((text + $(wc -c < "$report")))
    packed=$((packed + $(gzip -1 -n -c "$report" | wc -c)))
  done
  echo "$text $packed"
}

declare -A secs
n=${#progs[@]}
for ((r = 0; r < rounds; r++)); do
  for ((j = 0; j < n; j++)); do
    p=$(( (j + r) % n ))
    secs[$p,$r]=$(pass "${progs[$p]}")
  done
  echo "round $((r + 1)):$(for ((p = 0; p < n; p++)); do printf ' %s' "${secs[$p,$r]}"; done)" >&2
done

summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f / %.3f / %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
report=$(mktemp)
trap 'rm -f "$report"' EXIT
echo "$awk, $rounds rounds, cores $cores, ${#files[@]} files"
printf '| program | report as text | gzip -1 | seconds | / first |\n|---|---|---|---|---|\n'
for ((p = 0; p < n; p++)); do
  read -r text packed < <(sizes "${progs[$p]}")
  s=$(for ((r = 0; r < rounds; r++)); do echo "${secs[$p,$r]}"; done | summary)
  q=$(for ((r = 0; r < rounds; r++)); do echo "${secs[$p,$r]} / ${secs[0,$r]}" | bc -l; done | summary)
  printf '| %s | %s | %s | %s | %s |\n' "${progs[$p]}" "$text" "$packed" "$s" "$q"
done
