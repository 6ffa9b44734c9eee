#!/usr/bin/env bash
# A fleet over loopback SSH: brenvik following H logs over H connections (one
# --hosts file, H lines naming the same loopback sshd, one log each) until
# LIVE's merged total has every line appended, beside H parallel
# `ssh host tail -n 0 -F LOG | head -n N` on the same lines in the same run,
# in pairs.
#
#   bench/fleet_bench.sh [--hosts H] [--lines N] [--rounds R] [--port P]
#                        [--cores LIST] [--server-cores LIST]
#
#   --hosts H      connections, one log each (FLEET_HOSTS, default 20)
#   --lines N      lines appended to each log per side and round (FLEET_LINES,
#                  default 50,000: 1,000,000 in all for 20 hosts), written by
#                  bench/gen_caddy_logs.py (~930 bytes each)
#   --rounds R     pairs of sides (FLEET_ROUNDS, default 5); OpenSSH first on odd
#                  rounds, brenvik first on even ones
#   --port P       the sshd's port (default: a free one below the ephemeral range)
#   --cores L      the receiving clients (brenvik, or the H ssh clients) pinned to
#                  these cores (default 6-7)
#   --server-cores L  sshd and the remote tails (default 8-11)
#   BRENVIK=path/to/brenvik  that binary (else a Release build in FLEET_BUILD_DIR,
#                            default build-bench); FLEET_TIMEOUT=300 (seconds per count)
#
# Per round, each side: lines/s from the start of the appends (all H at once)
# until every line is counted (LIVE's total exactly H·N, or every `head` done),
# and CPU seconds per million lines (utime + stime from /proc/PID/stat) of the
# receiving side: the whole brenvik process, or the H ssh clients summed (the
# `head`s left out). sshd and the tails do the same work for both and are not
# counted. Each round's ratios brenvik / OpenSSH, then min / median / max. At
# the end brenvik's threads and resident memory with H hosts. A LIVE count
# above H·N, or a side short past the timeout, ends the run with an error.
#
# Everything runs on 127.0.0.1: a throwaway sshd (MaxStartups raised so that H
# connections may start at once), tmux on a private socket (120x40). All of it
# is stopped by pid and the temporary directory removed at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
hosts=${FLEET_HOSTS:-20}
lines=${FLEET_LINES:-50000}
rounds=${FLEET_ROUNDS:-5}
limit=${FLEET_TIMEOUT:-300}
port=
cores=6-7
server_cores=8-11
usage() { sed -n '8,24p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --hosts) hosts=${2:?}; shift 2 ;;
    --lines) lines=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    --cores) cores=${2:?}; shift 2 ;;
    --server-cores) server_cores=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[[ $hosts =~ ^[1-9][0-9]*$ && $lines =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage

work=$(mktemp -d /tmp/brenvik-fleet-XXXXXX)
tmux_sock=$work/tmux.sock
bench_name=fleet_bench
# shellcheck source=bench/loopback_rounds.sh
. "$root/bench/loopback_rounds.sh"
BRENVIK=$(bench_brenvik "${FLEET_BUILD_DIR:-$root/build-bench}") || die "no build of brenvik"

# --- sshd ---
LOOPBACK_SSHD_EXTRA="MaxStartups $((hosts + 10))" bench_sshd_start "$port" "$server_cores"

# --- the lines ---
python3 "$root/bench/gen_caddy_logs.py" - --days 1 --lines "$lines" >"$work/lines.json"
got=$(wc -l <"$work/lines.json")
[ "$got" -eq "$lines" ] || die "gen_caddy_logs.py made only $got lines"
bytes=$(stat -c %s "$work/lines.json")
total=$((hosts * lines))
cat "$work/lines.json" >/dev/null # into the page cache

logs_for() { # SIDE R: the H log paths of a side's round, created empty
  local i
  logs=()
  for ((i = 1; i <= hosts; i++)); do
    logs+=("$work/logs/$1-$2-$i.log")
    : >"${logs[-1]}"
  done
}

wait_for_tails() { # until every log of $logs has its remote tail, then a moment to settle
  local i log missing
  for ((i = 0; i < 600; i++)); do
    missing=0
    for log in "${logs[@]}"; do [ -n "$(tails_of "$log")" ] || missing=1; done
    if [ "$missing" -eq 0 ]; then
      sleep 0.5
      return 0
    fi
    sleep 0.05
  done
  die "not every log has a remote tail"
}

append_all() { # every log of $logs gets the lines, all at once
  local appenders=() log
  for log in "${logs[@]}"; do
    cat "$work/lines.json" >>"$log" &
    appenders+=($!)
  done
  wait "${appenders[@]}"
}

# --- OpenSSH: H × ssh host tail -n 0 -F LOG | head -n N ---
openssh_round() { # R -> round_ms, round_ticks (the ssh clients' CPU)
  local i fifo counters=() clients=() status=0 t0 ticks0
  logs_for openssh "$1"
  for ((i = 0; i < hosts; i++)); do
    fifo=$work/ssh-$i.fifo
    rm -f "$fifo"
    mkfifo "$fifo"
    timeout "$limit" head -n "$lines" <"$fifo" >/dev/null &
    counters+=($!)
    taskset -c "$cores" ssh -n -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes \
      -o UserKnownHostsFile="$home/.ssh/known_hosts" -i "$home/.ssh/id_ed25519" -p "$port" "$user@127.0.0.1" \
      "tail -n 0 -F '${logs[i]}' 2>/dev/null" >"$fifo" 2>>"$work/ssh.err" &
    clients+=($!)
  done
  pids+=("${counters[@]}" "${clients[@]}")
  wait_for_tails
  for i in "${clients[@]}"; do [ "$(cat "/proc/$i/comm" 2>/dev/null)" = ssh ] || die "process $i is not an ssh client"; done
  ticks0=$(cpu_ticks "${clients[@]}")
  t0=$(now_us)
  append_all
  for i in "${counters[@]}"; do wait "$i" || status=$?; done
  round_ms=$(ms_since "$t0")
  round_ticks=$(($(cpu_ticks "${clients[@]}") - ticks0))
  forget "${counters[@]}"
  [ "$status" -eq 0 ] || die "OpenSSH did not deliver every line in ${limit}s (status $status)"
  for i in "${clients[@]}"; do kill -TERM "$i" 2>/dev/null || true; done
  for i in "${clients[@]}"; do wait "$i" 2>/dev/null || true; done
  forget "${clients[@]}"
  rm -f "${logs[@]}" "$work"/ssh-*.fifo
}

# --- brenvik: one dashboard, --hosts with H lines ---

brenvik_round() { # R -> round_ms, round_ticks (brenvik's CPU); the last round also threads and memory
  local r=$1 i log hosts_file=$work/hosts dashboard_pid t0 ticks0
  logs_for brenvik "$r"
  : >"$hosts_file"
  for log in "${logs[@]}"; do echo "$user@127.0.0.1 $log" >>"$hosts_file"; done
  tmux -S "$tmux_sock" -f /dev/null new-session -d -x 120 -y 40 \
    "exec env -u SSH_AUTH_SOCK HOME='$home' TERM=xterm-256color taskset -c '$cores' '$BRENVIK' ssh -p $port --hosts '$hosts_file'"
  dashboard_pid=$(tmux -S "$tmux_sock" display-message -p '#{pane_pid}')
  for ((i = 0; i < 600; i++)); do
    screen | grep -q "fleet of $hosts  $hosts connected" && break
    sleep 0.05
  done
  screen | grep -q "fleet of $hosts  $hosts connected" || die "not every host connected: $(screen)"
  wait_for_tails
  rss0=$(awk '/^VmRSS:/ { print $2 }' "/proc/$dashboard_pid/status")
  ticks0=$(cpu_ticks "$dashboard_pid")
  t0=$(now_us)
  append_all
  wait_for_count "$total"
  round_ms=$(ms_since "$t0")
  round_ticks=$(($(cpu_ticks "$dashboard_pid") - ticks0))
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$dashboard_pid/status")
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$dashboard_pid/status")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$dashboard_pid/status")
  tmux -S "$tmux_sock" send-keys q
  for ((i = 0; i < 100; i++)); do kill -0 "$dashboard_pid" 2>/dev/null || break; sleep 0.05; done
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
  for log in "${logs[@]}"; do
    for ((i = 0; i < 100; i++)); do [ -z "$(tails_of "$log")" ] && break; sleep 0.1; done
  done
  rm -f "${logs[@]}"
}

printf 'fleet: %d hosts x %d lines from bench/gen_caddy_logs.py (%.0f bytes/line), %d rounds, loopback sshd on port %d\n' \
  "$hosts" "$lines" "$((bytes / lines))" "$rounds" "$port"
printf 'load average before the run: %s; %d cores; clients on cores %s, sshd on %s\n' \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)" "$cores" "$server_cores"
openssh_name="OpenSSH ($hosts clients)" brenvik_name="brenvik ($hosts hosts)"
paired_rounds "$rounds" "$total"
echo "brenvik with $hosts hosts: VmRSS $((rss0 / 1024)) MiB connected and following; after $total lines: $threads threads, VmRSS $((rss / 1024)) MiB (peak VmHWM $((hwm / 1024)) MiB)"
echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
