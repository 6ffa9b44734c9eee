# shellcheck shell=bash disable=SC2154,SC2120,SC2034
# Sourced by the end-to-end benchmarks that pair brenvik with OpenSSH's ssh
# over a loopback sshd (ingest_bench.sh, fleet_bench.sh): what they share to
# start, time, count and stop their processes and to print paired rounds.
#
# The benchmark sets before sourcing (so shellcheck, reading this alone,
# cannot see them assigned):
#   root        the source tree
#   bench_name  the prefix of its error messages
#   work        its temporary directory (logs in $work/logs)
#   tmux_sock   the private tmux socket of its dashboards
#   limit       seconds to wait for one count
# and keeps in the array pids every process it started and has not waited
# for. It may define cleanup_extra, run before $work is removed.
#
# paired_rounds ROUNDS N runs openssh_round R and brenvik_round R (each sets
# round_ms and round_ticks for N lines), OpenSSH first on odd rounds, brenvik
# first on even ones, and prints each round and the spreads; openssh_name and
# brenvik_name, when set, name the sides in the spreads.

pids=()
# shellcheck source=bench/loopback_sshd.sh
. "$root/bench/loopback_sshd.sh"

die() { echo "$bench_name: $*" >&2; exit 1; }

# Remote tails of our own logs (the paths are unique to a run): brenvik's
# follower (tail -F -c +OFFSET -- LOG) and OpenSSH's tail -n 0 -F LOG.
tails_of() { pgrep -x -f "tail (-F -c \+[0-9]+ --|-n 0 -F) $1" || true; }

forget() { # PID...: no longer ours to stop
  local keep=() p q drop
  for p in "${pids[@]}"; do
    drop=0
    for q in "$@"; do [ "$p" = "$q" ] && drop=1; done
    [ "$drop" -eq 1 ] || keep+=("$p")
  done
  pids=("${keep[@]}")
}

bench_cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -S "$tmux_sock" ]; then tmux -S "$tmux_sock" kill-server 2>/dev/null || true; fi
  local p log
  for log in "$work"/logs/*.log; do
    for p in $(tails_of "$log"); do kill -TERM "$p" 2>/dev/null || true; done
  done
  stop_pids 30 "${pids[@]}"
  if declare -F cleanup_extra >/dev/null; then cleanup_extra; fi
  rm -rf "$work"
  exit "$status"
}
trap bench_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# BRENVIK, or else a Release build of brenvik in BUILD_DIR (made or brought up
# to date here): the path of the binary the benchmark runs.
bench_brenvik() { # BUILD_DIR
  if [ -n "${BRENVIK:-}" ]; then
    echo "$BRENVIK"
    return
  fi
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$1" --target brenvik >/dev/null &&
    echo "$1/brenvik"
}

# The loopback sshd (loopback_sshd.sh) on PORT (empty: a free one) pinned to
# CORES, added to pids; sets user, port and home (the clients' HOME) and makes
# $work/logs.
bench_sshd_start() { # PORT CORES
  user=$(id -un)
  mkdir -p "$work/logs"
  loopback_sshd_start "$work" "$1" "$2" || die "no sshd"
  pids+=("$sshd_pid")
  port=$sshd_port
  home=$sshd_home
}

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
ms_since() { echo $((($(now_us) - $1) / 1000)); }
clock_ticks=$(getconf CLK_TCK)
cpu_ticks() { # PID...: their utime + stime so far, all threads, in clock ticks
  # Fields after the ")" that closes the command name: state is 3, utime 14, stime 15.
  local p stat sum=0
  for p in "$@"; do
    stat=$(<"/proc/$p/stat")
    stat=${stat##*) }
    sum=$((sum + $(awk '{ print $12 + $13 }' <<<"$stat")))
  done
  echo "$sum"
}

# --- the dashboard in tmux ---
screen() { tmux -S "$tmux_sock" capture-pane -p "$@"; }
requests_shown() { screen | sed -n 's/.*Requests  : \([0-9,]*\).*/\1/p' | tr -d , | head -n 1; }

wait_for_count() { # N: until LIVE shows exactly N; dies past the limit or past N
  # With trace set, every polled count with its time in microseconds, on stderr.
  local want=$1 deadline=$(($(now_us) + limit * 1000000)) shown
  while :; do
    shown=$(requests_shown)
    [ -n "${trace:-}" ] && echo "$(now_us) ${shown:-}" >&2
    [ "${shown:-0}" -eq "$want" ] && return 0
    [ "${shown:-0}" -gt "$want" ] && die "LIVE counted $shown, more than the $want lines appended"
    [ "$(now_us)" -gt "$deadline" ] && die "LIVE shows ${shown:-nothing} after ${limit}s, expected $want"
    sleep 0.01
  done
}

# --- figures ---
rate() { awk -v n="$1" -v ms="$2" 'BEGIN { printf "%.0f", (ms > 0 ? n * 1000 / ms : 0) }'; }
per_million() { awk -v t="$1" -v hz="$clock_ticks" -v n="$2" 'BEGIN { printf "%.2f", t / hz * 1e6 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
spread() { # VALUES...: min / median / max
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf (m >= 100 ? "%s / %.0f / %s" : "%s / %.3f / %s"), v[1], m, v[NR] }'
}

paired_rounds() { # ROUNDS N
  local rounds=$1 n=$2 r side order o_rate o_cpu b_rate b_cpu
  local rate_ratios=() cpu_ratios=() o_rates=() o_cpus=() b_rates=() b_cpus=()
  for ((r = 1; r <= rounds; r++)); do
    order=(openssh brenvik)
    ((r % 2 == 1)) || order=(brenvik openssh)
    for side in "${order[@]}"; do
      if [ "$side" = openssh ]; then
        openssh_round "$r"
        o_rate=$(rate "$n" "$round_ms")
        o_cpu=$(per_million "$round_ticks" "$n")
      else
        brenvik_round "$r"
        b_rate=$(rate "$n" "$round_ms")
        b_cpu=$(per_million "$round_ticks" "$n")
      fi
    done
    o_rates+=("$o_rate") o_cpus+=("$o_cpu") b_rates+=("$b_rate") b_cpus+=("$b_cpu")
    rate_ratios+=("$(ratio "$b_rate" "$o_rate")")
    cpu_ratios+=("$(ratio "$b_cpu" "$o_cpu")")
    printf 'round %d (%s first): OpenSSH %s lines/s, %s CPU s/M lines; brenvik %s lines/s, %s CPU s/M lines; brenvik/OpenSSH: rate %s, CPU %s\n' \
      "$r" "${order[0]}" "$o_rate" "$o_cpu" "$b_rate" "$b_cpu" "${rate_ratios[-1]}" "${cpu_ratios[-1]}"
  done
  echo "${openssh_name:-OpenSSH} lines/s: $(spread "${o_rates[@]}"); CPU s per million lines: $(spread "${o_cpus[@]}")"
  echo "${brenvik_name:-brenvik} lines/s: $(spread "${b_rates[@]}"); CPU s per million lines: $(spread "${b_cpus[@]}")"
  echo "brenvik/OpenSSH lines/s, min / median / max over $rounds rounds: $(spread "${rate_ratios[@]}")"
  echo "brenvik/OpenSSH CPU per line, min / median / max over $rounds rounds: $(spread "${cpu_ratios[@]}")"
}
