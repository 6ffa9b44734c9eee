#!/usr/bin/env bash
# Compares parseLine of this tree with parseLine of another revision
# (default HEAD) over the same inputs (fuzz/decoder_diff.cpp says which):
# a change to the decoder must count and decode exactly what it did.
#
#   fuzz/decoder_diff.sh [REV] [LINES]
#
# REV's parser and core/utf8 are built from `git archive` into a temp
# directory under the namespace brenvik_old, this tree's beside them, with
# g++, AddressSanitizer and UBSan. Inputs: the log_entry seeds, the Caddy
# fixtures, a fuzz run's corpus when there is one (build-fuzz/runs/log_entry),
# and LINES (default 20,000) lines of bench/gen_caddy_logs.py, each also
# mutated. Exits non-zero when any input differs.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
lines=${2:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old"
git archive "$rev" src | tar -x -C "$work/old"

flags=(-std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined)
# The decoder's files in either tree (a file only one of them has is built for that one).
parserFiles=(parser/log_entry parser/decimal_double parser/json_compat parser/json_keys parser/number_text parser/text_space
  parser/structural_scan core/utf8)
objects=()
for f in "${parserFiles[@]}"; do
  name=${f//\//_}
  if [ -f "$work/old/src/$f.cpp" ]; then
    g++ "${flags[@]}" -Dbrenvik=brenvik_old -I"$work/old/src" -c "$work/old/src/$f.cpp" -o "$work/old_$name.o" &
    objects+=("$work/old_$name.o")
  fi
  if [ -f "src/$f.cpp" ]; then
    g++ "${flags[@]}" -Isrc -c "src/$f.cpp" -o "$work/new_$name.o" &
    objects+=("$work/new_$name.o")
  fi
done
wait
g++ "${flags[@]}" -Isrc -DBRENVIK_OLD_LOG_ENTRY_H="\"$work/old/src/parser/log_entry.h\"" fuzz/decoder_diff.cpp \
  "${objects[@]}" -lsimdjson -lutf8proc -o "$work/decoder_diff"

dirs=(fuzz/corpus/log_entry tests/fixtures/caddy)
[ -d build-fuzz/runs/log_entry/corpus ] && dirs+=(build-fuzz/runs/log_entry/corpus)
python3 bench/gen_caddy_logs.py - --days 1 --lines "$lines" --seed 5 | "$work/decoder_diff" "${dirs[@]}"
