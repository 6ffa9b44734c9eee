#!/usr/bin/env bash
# The history tab's load of a week of Caddy logs (about 1 GB over several
# rotated and gzipped files, made by gen_caddy_logs.py: ~930-byte lines, 50
# sites, ~17,000 client addresses, gzip ratio ~9.8:1), end to end over SSH
# beside the job's floor on the same files, under mawk and gawk:
#   floor         zcat -f FILES | LC_ALL=C AWK PROGRAM > /dev/null, run here:
#                 the reading, decompressing and counting no job can skip;
#   first load    bench's history_load: connect to a loopback sshd (left out
#                 of the time), then the job's script over an exec channel
#                 (no caches), its report back over SSH and the client's
#                 parseAggregatedOutput, as the dashboard does (host::
#                 loadAggregatedHistory, with AWK for the host's awk);
#   cached reload the same load again (every file's cache valid);
#   grown reload  the same after 10,000 new lines in the live log;
#   host load     then the first load of the busiest site alone (the host
#                 filter's: the job run for that host, no cache of its own
#                 yet), this build only.
# Each round measures the floor and the first load in turn (the floor first
# in odd rounds, second in even ones), then the two reloads; the ratios of
# each round (first / floor, cached / first, grown / first) are printed with
# their min / median / max over the rounds, and the report's bytes on the
# wire (and as text, where the job sent it compressed) of each kind of
# load in the last round. The floor and sshd (so the job
# and its zcat and awk) run on the same cores (--cores, default 10-13).
# Left out: the network (loopback), drawing the tab, the connection's setup.
# With --baseline OTHER_BUILD (a build of another tree whose job keeps its
# caches under another version, or the same: each build's caches are kept
# aside while the other loads) each load is made by both builds in
# turn (the baseline first in odd rounds), and the seconds of this build / the
# baseline's are printed per kind of load: a before / after of the job
# under the same load of the machine.
# The job runs in sessions of a fresh account's HOME (loopback_sshd.sh):
# what the running account's ~/.bashrc costs each command is left out,
# unless --account-home keeps that HOME (and its startup files).
#
# usage: bench/aggregation_bench.sh [BUILD_DIR] [--mb N] [--runs N] [--port P] [--cores LIST]
#                                   [--baseline OTHER_BUILD] [--account-home]
#   BUILD_DIR: a build with the benchmarks (default build-bench, made as a
#   Release build when missing); history_load is built there.
# Everything generated lives in one /tmp directory and is removed at exit,
# with the job's cache files for those logs; sshd is stopped by its pid.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="build-bench"
mb=1000
runs=5
port=
cores=10-13
baseline=
loopback_sshd_account_home=
while [ $# -gt 0 ]; do
  case $1 in
    --baseline) baseline=$2; shift 2 ;;
    --account-home) loopback_sshd_account_home=1; shift ;;
    --mb) mb=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
case $build in /*) ;; *) build=$root/$build ;; esac
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target history_load >/dev/null
load_bin=$build/bench/history_load
base_bin=
if [ -n "$baseline" ]; then
  # A baseline that has its history_load is used as it is (another tree's
  # build, not to be touched).
  [ -x "$baseline/bench/history_load" ] || cmake --build "$baseline" --target history_load >/dev/null
  base_bin=$baseline/bench/history_load
fi
# shellcheck source=bench/loopback_sshd.sh
. "$here/loopback_sshd.sh"

work=$(mktemp -d /tmp/aggbench.XXXXXX)
logs=$work/logs
sshd_pid=
# The job's caches for these logs, in this user's cache directory.
cache_dir=/tmp/brenvik-$(id -u)
drop_caches() {
  local f key
  for f in "$logs"/*; do
    [ -e "$f" ] || continue
    key=$(printf '%s' "$f" | tr -c 'A-Za-z0-9' '_')
    rm -f "$cache_dir"/v[0-9]*-"${key}.cache"  # every report version's
  done
}
# Each build's own caches (TAG: this or baseline), kept aside while the other
# build loads: two builds whose jobs keep their caches under the same version
# would otherwise read each other's (the second first load a cached one).
save_caches() { # TAG
  local f key c
  rm -rf "$work/caches_$1" && mkdir "$work/caches_$1"
  for f in "$logs"/*; do
    key=$(printf '%s' "$f" | tr -c 'A-Za-z0-9' '_')
    for c in "$cache_dir"/v[0-9]*-"${key}.cache"; do [ ! -e "$c" ] || cp -p "$c" "$work/caches_$1/"; done
  done
}
restore_caches() { # TAG
  local c
  drop_caches
  for c in "$work/caches_$1"/*; do [ ! -e "$c" ] || cp -p "$c" "$cache_dir/"; done
}
cleanup() {
  [ -z "$sshd_pid" ] || { kill -TERM "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; } || true
  drop_caches
  rm -rf "$work"
}
trap cleanup EXIT

# A small program that prints the job's awk program.
cat > "$work/dump.cpp" <<'EOF'
#include <iostream>
#include "host/aggregation_script.h"
int main() { std::cout << brenvik::host::kAggregationAwkProgram; }
EOF
g++ -std=c++23 -O2 -I "$root/src" "$work/dump.cpp" \
  "$build/src/host/libbrenvik_host.a" "$build/src/core/libbrenvik_core.a" -lutf8proc -lfmt -o "$work/dump"
program=$("$work/dump")

echo "generating ${mb} MB of logs in $logs ..."
python3 "$here/gen_caddy_logs.py" "$logs" --mb "$mb" --days 7 --files 8
live=$logs/access.log
loopback_sshd_start "$work" "$port" "$cores"
echo
find "$logs" -type f -printf '  %12s  %f\n' | sort -k2
raw_bytes=$(zcat -f "$logs"/* | wc -c)
gz_in=0 gz_out=0
for f in "$logs"/*.gz; do
  gz_in=$((gz_in + $(stat -c %s "$f")))
  gz_out=$((gz_out + $(zcat "$f" | wc -c)))
done
printf '  lines: %s, uncompressed bytes: %s, gzip ratio of the rotated files: %s\n' \
  "$(zcat -f "$logs"/* | wc -l)" "$raw_bytes" "$(awk -v a="$gz_out" -v b="$gz_in" 'BEGIN { printf "%.1f:1", a / b }')"
printf '  %s rounds; floor and sshd on cores %s; load average %s; %d cores; sessions with %s HOME\n\n' \
  "$runs" "$cores" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)" \
  "$([ "$loopback_sshd_account_home" = 1 ] && echo "the account's" || echo "a fresh account's")"

# 10,000 more lines for the live log, shaped like the others.
python3 "$here/gen_caddy_logs.py" - --lines 10000 --days 0.01 --seed 2 > "$work/extra.lines"
cp "$live" "$work/live.orig"
files=$(find "$logs" -type f | sort | tr "\n" " ")
# The busiest site of the live log's first lines, for the host load.
site=$(head -n 100000 "$live" | grep -o '"host":"[^"]*"' | sort | uniq -c | sort -rn | head -n 1 | sed 's/.*"host":"//; s/"$//')

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
floor() { # AWK -> seconds
  local t0
  t0=$(now_us)
  # shellcheck disable=SC2086
  taskset -c "$cores" zcat -f $files | LC_ALL=C taskset -c "$cores" "$1" -v cutoff=0 -v bucket=3600 "$program" > /dev/null
  awk -v us=$(($(now_us) - t0)) 'BEGIN { printf "%.3f", us / 1e6 }'
}
load() { # AWK [BINARY [HOST]] -> seconds (of the load alone, as history_load measures it)
  local out
  out=$(env -u SSH_AUTH_SOCK HOME="$sshd_home" "${2:-$load_bin}" "$(id -un)@127.0.0.1" "$sshd_port" "$sshd_key" "$live" 7 "$1" ${3:+"$3"}) ||
    { echo "aggregation_bench: the history load failed" >&2; exit 1; }
  # "seconds wire-bytes hours [text-bytes]" (a build before the compressed
  # output prints no text bytes: they are its wire bytes).
  local fields tag=this
  read -r -a fields <<< "$out"
  [ -z "${2:-}" ] || tag=baseline
  [ -z "${3:-}" ] || tag=site
  echo "${fields[1]} ${fields[3]:-${fields[1]}}" > "$work/bytes_$tag"
  printf '%.3f' "${fields[0]}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
spread() { # VALUES...: min / median / max
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s / %.3f / %s", v[1], m, v[NR] }'
}

both() { # AWK -> seconds of this build's load and the baseline's (0 without one), in the round's order
  local x y=0
  if [ -z "$base_bin" ]; then
    x=$(load "$1")
  elif ((round % 2 == 1)); then
    restore_caches baseline
    y=$(load "$1" "$base_bin")
    save_caches baseline
    restore_caches this
    x=$(load "$1")
    save_caches this
  else
    restore_caches this
    x=$(load "$1")
    save_caches this
    restore_caches baseline
    y=$(load "$1" "$base_bin")
    save_caches baseline
  fi
  echo "$x $y"
}
for awk in mawk gawk; do
  firsts=() cacheds=() growns=() floors=()
  r_first=() r_cached=() r_grown=()
  p_first=() p_cached=() p_grown=() b_grown=() b_ratio=() hosts=() r_host=()
  for ((round = 1; round <= runs; round++)); do
    cp "$work/live.orig" "$live"
    drop_caches
    rm -rf "$work/caches_this" "$work/caches_baseline"
    if ((round % 2 == 1)); then
      f=$(floor "$awk")
      out=$(both "$awk")
    else
      out=$(both "$awk")
      f=$(floor "$awk")
    fi
    read -r a ba <<< "$out"
    bytes_first=$(cat "$work/bytes_this") base_bytes_first=$(cat "$work/bytes_baseline" 2> /dev/null || true)
    out=$(both "$awk")
    read -r c bc <<< "$out"
    bytes_cached=$(cat "$work/bytes_this") base_bytes_cached=$(cat "$work/bytes_baseline" 2> /dev/null || true)
    cat "$work/extra.lines" >> "$live"
    out=$(both "$awk")
    read -r g bg <<< "$out"
    bytes_grown=$(cat "$work/bytes_this") base_bytes_grown=$(cat "$work/bytes_baseline" 2> /dev/null || true)
    h=$(load "$awk" "$load_bin" "$site")
    hosts+=("$h") r_host+=("$(ratio "$h" "$a")")
    floors+=("$f") firsts+=("$a") cacheds+=("$c") growns+=("$g")
    r_first+=("$(ratio "$a" "$f")") r_cached+=("$(ratio "$c" "$a")") r_grown+=("$(ratio "$g" "$a")")
    printf '%-5s round %d: floor %ss, first load %ss (%sx), cached reload %ss (%s), reload after 10000 lines %ss (%s)\n' \
      "$awk" "$round" "$f" "$a" "${r_first[-1]}" "$c" "${r_cached[-1]}" "$g" "${r_grown[-1]}"
    printf '%-5s round %d: first load of %s alone %ss (%s of the first load), report %s bytes (on the wire, as text)\n' \
      "$awk" "$round" "$site" "$h" "${r_host[-1]}" "$(cat "$work/bytes_site")"
    if [ -n "$base_bin" ]; then
      p_first+=("$(ratio "$a" "$ba")") p_cached+=("$(ratio "$c" "$bc")") p_grown+=("$(ratio "$g" "$bg")")
      b_grown+=("$bg") b_ratio+=("$(ratio "$bg" "$ba")")
      printf '%-5s round %d: baseline first load %ss, cached reload %ss, reload after 10000 lines %ss (%s)\n' \
        "$awk" "$round" "$ba" "$bc" "$bg" "${b_ratio[-1]}"
    fi
  done
  echo "$awk floor s:                    $(spread "${floors[@]}")"
  echo "$awk first load s:               $(spread "${firsts[@]}")"
  echo "$awk first load / floor:         $(spread "${r_first[@]}")"
  echo "$awk cached reload / first load: $(spread "${r_cached[@]}")"
  echo "$awk reload after 10000 lines / first load: $(spread "${r_grown[@]}")"
  # Bytes on the wire (and as text) of the last round's loads.
  wire() { printf '%s B (text %s B)' "${1% *}" "${1#* }"; }
  echo "$awk report on the wire: first load $(wire "$bytes_first"), cached reload $(wire "$bytes_cached")," \
    "reload after 10000 lines $(wire "$bytes_grown")"
  if [ -n "$base_bin" ]; then
    echo "$awk baseline's report on the wire: first load $(wire "$base_bytes_first"), cached reload" \
      "$(wire "$base_bytes_cached"), reload after 10000 lines $(wire "$base_bytes_grown")"
  fi
  echo "$awk first load of one site s:   $(spread "${hosts[@]}"), / first load: $(spread "${r_host[@]}")"
  if [ -n "$base_bin" ]; then
    echo "$awk baseline reload after 10000 lines s: $(spread "${b_grown[@]}"), / its first load: $(spread "${b_ratio[@]}")"
    echo "$awk this build / baseline: first load $(spread "${p_first[@]}"); cached reload $(spread "${p_cached[@]}");" \
      "reload after 10000 lines $(spread "${p_grown[@]}")"
  fi
  echo
done
cp "$work/live.orig" "$live"
echo "ratios per round, min / median / max over $runs rounds"

# The reports stay the same under both awks, with or without LC_ALL=C.
c=$(zcat -f "$live" | gawk -v cutoff=0 -v bucket=3600 "$program" | md5sum)
d=$(zcat -f "$live" | LC_ALL=C gawk -v cutoff=0 -v bucket=3600 "$program" | md5sum)
e=$(zcat -f "$live" | mawk -v cutoff=0 -v bucket=3600 "$program" | md5sum)
[ "$c" = "$d" ] && [ "$c" = "$e" ] && echo "reports identical under mawk and gawk, with and without LC_ALL=C"
