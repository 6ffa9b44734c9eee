#!/usr/bin/env bash
# End-to-end ingest over loopback SSH: how fast appended access-log lines are
# counted by the LIVE tab, next to OpenSSH's `ssh host tail -n 0 -F LOG` piped
# into a counter, on the same lines in the same run, in pairs. Also: how fast
# a tab key is answered while the dashboard ingests, and its resident memory
# afterwards.
#
#   bench/ingest_bench.sh [--lines-file FILE] [--port PORT] [--lines N] [--rounds N]
#                         [--cores LIST] [--server-cores LIST] [--ssh-cipher NAME]
#
#   --lines N      lines appended per side and round (INGEST_LINES, default 1,000,000)
#   --rounds N     pairs of sides (INGEST_ROUNDS, default 9); OpenSSH goes first on
#                  odd rounds, brenvik on even ones
#   --lines-file F the first N lines of F instead of lines written by
#                  bench/gen_caddy_logs.py (~930 bytes with request and response
#                  headers, 50 sites, client addresses drawn with weights 1/rank
#                  from 17,000: a million lines hold ~16,900 of them)
#   --port P       the sshd's port (default: a free one below the ephemeral range)
#   --cores L      the receiving client (brenvik, or OpenSSH's ssh) runs pinned
#                  to these cores (taskset -c L; default 6-7)
#   --server-cores L  sshd and what it runs (the remote tail), default 8-9
#   --ssh-cipher C OpenSSH's ssh uses cipher C (ssh -c C) instead of its
#                  default (chacha20-poly1305@openssh.com); brenvik picks its
#                  own (AES-GCM on a CPU with AES instructions): the line
#                  "ciphers" at the end names what each connection used
#   BRENVIK=path/to/brenvik                 use that binary (else a Release build in
#                                           INGEST_BUILD_DIR, default build-bench)
#   BRENVIK_B=path/to/other/brenvik         pair two builds instead: rounds alternate
#                                           BRENVIK (A) and BRENVIK_B (B), A first on odd
#                                           rounds; no OpenSSH, keys or memory
#   INGEST_KEYS=5 (key pairs timed), INGEST_TIMEOUT=300 (seconds per count),
#   INGEST_TRACE=1 (every polled LIVE count with its time in microseconds, on stderr)
#
# Per round, for each side: lines/s from the start of the append until the
# counter has every line, and CPU seconds per million lines (utime + stime
# from /proc/PID/stat over that span) of the receiving process: the whole
# brenvik process (decryption, decoding, counting, drawing), or the `ssh`
# client (decryption and writing to the pipe; the `head` that counts is left
# out). The sshd and the remote tail do the same work for both sides and are
# not counted. Each round's ratios brenvik / OpenSSH, then min / median / max
# of each ratio over the rounds. brenvik's CPU per million lines is also split
# by thread over the same span (/proc/PID/task/TID/stat): the I/O thread that
# owns the SSH session (named brenvik-io; in a build without thread names the
# busiest thread but the main one), the main thread (the dashboard's model and
# drawing) and the rest (the whole less those two: workers, threads gone
# during the span, and a tick either way from reading them apart), each as
# min / median / max over the rounds. With BRENVIK_B, each pair's B / A of
# lines/s, of the whole CPU per line and of each thread's, and their
# min / median / max. A LIVE count above the lines appended, or a side short
# of them past the timeout, ends the run with an error.
#
# Everything runs on 127.0.0.1: a throwaway sshd for the current user with its
# own keys, tmux on a private socket (120x40). All of it is stopped by pid and
# the temporary directory removed at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lines=${INGEST_LINES:-1000000}
rounds=${INGEST_ROUNDS:-9}
key_presses=${INGEST_KEYS:-5}
limit=${INGEST_TIMEOUT:-300} # seconds to wait for one count
lines_file=
port=
cores=6-7
server_cores=8-9
ssh_cipher=()
usage() { sed -n '8,33p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --lines-file) lines_file=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    --lines) lines=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --cores) cores=${2:?}; shift 2 ;;
    --server-cores) server_cores=${2:?}; shift 2 ;;
    --ssh-cipher) ssh_cipher=(-c "${2:?}"); shift 2 ;;
    *) usage ;;
  esac
done
[[ $lines =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage
[ -z "$lines_file" ] || [ -r "$lines_file" ] || { echo "ingest_bench: cannot read $lines_file" >&2; exit 2; }

if [ -n "${BRENVIK_B:-}" ]; then
  [ -n "${BRENVIK:-}" ] || { echo "ingest_bench: BRENVIK_B needs BRENVIK (the A side)" >&2; exit 2; }
  [ -x "$BRENVIK_B" ] || { echo "ingest_bench: cannot run $BRENVIK_B" >&2; exit 2; }
fi
work=$(mktemp -d /tmp/brenvik-ingest-XXXXXX)
tmux_sock=$work/tmux.sock
bench_name=ingest_bench
trace=${INGEST_TRACE:-}
cleanup_extra() { # job files the history tab made for our logs
  local key
  key=$(printf '%s' "$work" | tr -c 'A-Za-z0-9' '_')
  rm -f /tmp/brenvik_"$key"_*
}
# shellcheck source=bench/loopback_rounds.sh
. "$root/bench/loopback_rounds.sh"
BRENVIK=$(bench_brenvik "${INGEST_BUILD_DIR:-$root/build-bench}") || die "no build of brenvik"

# --- sshd: own host keys, one client key, key-only, loopback only ---
bench_sshd_start "$port" "$server_cores"

# --- the lines ---
if [ -n "$lines_file" ]; then
  head -n "$lines" "$lines_file" >"$work/lines.json"
  source_name=$lines_file
else
  python3 "$root/bench/gen_caddy_logs.py" - --days 1 --lines "$lines" >"$work/lines.json"
  source_name="bench/gen_caddy_logs.py"
fi
got=$(wc -l <"$work/lines.json")
if [ "$got" -ne "$lines" ]; then
  [ -n "$lines_file" ] || die "gen_caddy_logs.py made only $got lines"
  lines=$got # a shorter file: all of it
fi
[ "$lines" -gt 0 ] || die "no lines"
bytes=$(stat -c %s "$work/lines.json")
cat "$work/lines.json" >/dev/null # into the page cache

wait_for_tail() { # LOG: until the remote tail follows it, then a moment for it to reach the end
  local i
  for ((i = 0; i < 200; i++)); do
    if [ -n "$(tails_of "$1")" ]; then
      sleep 0.3
      return 0
    fi
    sleep 0.05
  done
  die "no remote tail follows $1"
}

# --- OpenSSH: ssh host tail -n 0 -F LOG, counted by head -n N ---
openssh_round() { # R -> round_ms (until N lines arrived), round_ticks (the ssh client's CPU)
  local log=$work/logs/openssh-$1.log fifo=$work/ssh.fifo
  : >"$log"
  rm -f "$fifo"
  mkfifo "$fifo"
  timeout "$limit" head -n "$lines" <"$fifo" >/dev/null &
  local counter=$!
  pids+=("$counter")
  taskset -c "$cores" ssh -n -F /dev/null "${ssh_cipher[@]}" -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$home/.ssh/known_hosts" \
    -i "$home/.ssh/id_ed25519" -p "$port" "$user@127.0.0.1" "tail -n 0 -F '$log' 2>/dev/null" >"$fifo" 2>>"$work/ssh.err" &
  local client=$!
  pids+=("$client")
  wait_for_tail "$log"
  [ "$(cat "/proc/$client/comm" 2>/dev/null)" = ssh ] || die "process $client is not the ssh client"
  local t0 ticks0 status=0
  ticks0=$(cpu_ticks "$client")
  t0=$(now_us)
  cat "$work/lines.json" >>"$log"
  wait "$counter" || status=$?
  round_ms=$(ms_since "$t0")
  round_ticks=$(($(cpu_ticks "$client") - ticks0))
  forget "$counter"
  [ "$status" -eq 0 ] || die "OpenSSH did not deliver $lines lines in ${limit}s (status $status)"
  kill -TERM "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  forget "$client"
  rm -f "$log"
}

# --- brenvik's CPU by thread ---
thread_ticks() { # PID: "TID TICKS COMM" for each of its threads now
  local t stat comm f
  for t in /proc/"$1"/task/*; do
    stat=$(<"$t/stat") 2>/dev/null || continue
    comm=$(<"$t/comm") 2>/dev/null || continue
    read -ra f <<<"${stat##*) }"
    echo "${t##*/} $((f[11] + f[12])) $comm"
  done
}

split_threads() { # PID WHOLE_TICKS BEFORE AFTER -> split_io, split_main, split_rest (ticks), split_how
  local pid=$1 whole=$2 tid ticks comm busiest=0 busiest_tid=
  local -A before=()
  while read -r tid ticks comm; do before[$tid]=$ticks; done <<<"$3"
  split_io=0 split_main=0 split_how="brenvik-io"
  local named=0
  while read -r tid ticks comm; do
    [ -n "$tid" ] || continue
    ticks=$((ticks - ${before[$tid]:-0}))
    if [ "$tid" = "$pid" ]; then
      split_main=$ticks
    elif [ "$comm" = brenvik-io ]; then
      split_io=$((split_io + ticks)) named=1
    elif [ "$ticks" -gt "$busiest" ] || [ -z "$busiest_tid" ]; then
      busiest=$ticks busiest_tid=$tid
    fi
  done <<<"$4"
  if [ "$named" -eq 0 ]; then
    split_io=$busiest split_how="busiest unnamed"
  fi
  split_rest=$((whole - split_io - split_main))
}

# --- brenvik in tmux ---
active_tab() { # the label on the green background
  screen -e | grep -o $'48;5;40m.*' | head -n 1 | sed 's/^48;5;40m//; s/\x1b\[[0-9;]*m//g; s/^ *//' 
}

start_dashboard() { # LOG
  tmux -S "$tmux_sock" -f /dev/null new-session -d -x 120 -y 40 \
    "exec env -u SSH_AUTH_SOCK HOME='$home' TERM=xterm-256color taskset -c '$cores' '$BRENVIK' ssh -p $port -l '$1' $user@127.0.0.1"
  dashboard_pid=$(tmux -S "$tmux_sock" display-message -p '#{pane_pid}')
  local i
  for ((i = 0; i < 300; i++)); do
    screen | grep -q '\[Q\] QUIT' && break
    sleep 0.05
  done
  screen | grep -q '\[Q\] QUIT' || die "the dashboard did not open: $(screen)"
  wait_for_tail "$1"
}

time_key() { # KEY LABEL -> milliseconds until the highlight is on LABEL
  local t0
  t0=$(now_us)
  tmux -S "$tmux_sock" send-keys "$1"
  until [[ "$(active_tab)" == "$2"* ]]; do
    [ "$(ms_since "$t0")" -gt 10000 ] && die "key $1 not answered in 10 s"
  done
  ms_since "$t0"
}

key_round() { # measures "2" then "1", $key_presses times, while lines are appended
  local i
  for ((i = 0; i < key_presses; i++)); do
    key_ms+=("$(time_key 2 '[2] 1 DAY')")
    key_ms+=("$(time_key 1 '[1] LIVE')")
    sleep 0.1
  done
}

brenvik_round() { # R -> round_ms (until LIVE counted N lines), round_ticks (brenvik's CPU)
  local r=$1 log ticks0 t0 i appender
  log=$work/logs/brenvik-$r.log
  : >"$log"
  start_dashboard "$log"
  threads0=$(thread_ticks "$dashboard_pid")
  ticks0=$(cpu_ticks "$dashboard_pid")
  t0=$(now_us)
  cat "$work/lines.json" >>"$log"
  wait_for_count "$lines"
  round_ms=$(ms_since "$t0")
  round_ticks=$(($(cpu_ticks "$dashboard_pid") - ticks0))
  split_threads "$dashboard_pid" "$round_ticks" "$threads0" "$(thread_ticks "$dashboard_pid")"
  keep_split

  if [ "$r" -eq "$rounds" ] && [ -z "${BRENVIK_B:-}" ]; then
    # Keys while the same lines are appended once more, then at rest.
    key_ms=()
    cat "$work/lines.json" >>"$log" &
    appender=$!
    pids+=("$appender")
    sleep 0.2
    key_round
    busy_keys=("${key_ms[@]}")
    wait "$appender"
    forget "$appender"
    wait_for_count $((2 * lines))
    key_ms=()
    key_round
    idle_keys=("${key_ms[@]}")
    t0=$(now_us)
    for ((i = 0; i < 20; i++)); do active_tab >/dev/null; done
    poll_us=$((($(now_us) - t0) / 20))
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$dashboard_pid/status")
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$dashboard_pid/status")
    # Let the history job that "2" started finish before the log goes away.
    tmux -S "$tmux_sock" send-keys 2
    for ((i = 0; i < limit * 10; i++)); do
      screen | grep -q 'TOTAL: ' && break
      sleep 0.1
    done
  fi
  tmux -S "$tmux_sock" send-keys q
  for ((i = 0; i < 100; i++)); do kill -0 "$dashboard_pid" 2>/dev/null || break; sleep 0.05; done
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do [ -z "$(pgrep -f -- "$log" || true)" ] && break; sleep 0.1; done
  rm -f "$log"
}

printf 'ingest: %d lines from %s (%d bytes, %.0f bytes/line), %d rounds, loopback sshd on port %d\n' \
  "$lines" "$source_name" "$bytes" "$((bytes / lines))" "$rounds" "$port"
printf 'load average before the run: %s; %d cores; clients on cores %s, sshd on %s\n' \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)" "$cores" "$server_cores"

io_cpus=() main_cpus=() rest_cpus=() split_hows=() # the brenvik rounds' splits, in s per million lines
keep_split() {
  io_cpus+=("$(per_million "$split_io" "$lines")")
  main_cpus+=("$(per_million "$split_main" "$lines")")
  rest_cpus+=("$(per_million "$split_rest" "$lines")")
  split_hows+=("$split_how")
}

if [ -n "${BRENVIK_B:-}" ]; then
  # Two builds in turn, A first on odd rounds; B / A per pair.
  declare -A bin=([A]=$BRENVIK [B]=$BRENVIK_B) how=() rates=() cpus=() ios=() mains=() rests=()
  declare -A rate_of=() cpu_of=() io_of=() main_of=() rest_of=()
  ratio_rate=() ratio_cpu=() ratio_io=() ratio_main=() ratio_rest=()
  echo "A: ${bin[A]}"
  echo "B: ${bin[B]}"
  for ((r = 1; r <= rounds; r++)); do
    order=(A B)
    ((r % 2 == 1)) || order=(B A)
    for side in "${order[@]}"; do
      BRENVIK=${bin[$side]}
      brenvik_round "$r"
      rate_of[$side]=$(rate "$lines" "$round_ms")
      cpu_of[$side]=$(per_million "$round_ticks" "$lines")
      io_of[$side]=${io_cpus[-1]} main_of[$side]=${main_cpus[-1]} rest_of[$side]=${rest_cpus[-1]}
      how[$side]=$split_how
      rates[$side]+=" ${rate_of[$side]}" cpus[$side]+=" ${cpu_of[$side]}"
      ios[$side]+=" ${io_of[$side]}" mains[$side]+=" ${main_of[$side]}" rests[$side]+=" ${rest_of[$side]}"
    done
    ratio_rate+=("$(ratio "${rate_of[B]}" "${rate_of[A]}")")
    ratio_cpu+=("$(ratio "${cpu_of[B]}" "${cpu_of[A]}")")
    ratio_io+=("$(ratio "${io_of[B]}" "${io_of[A]}")")
    ratio_main+=("$(ratio "${main_of[B]}" "${main_of[A]}")")
    ratio_rest+=("$(ratio "${rest_of[B]}" "${rest_of[A]}")")
    printf 'round %d (%s first): A %s lines/s, %s CPU s/M lines (I/O %s, main %s, rest %s); B %s lines/s, %s (I/O %s, main %s, rest %s); B/A: rate %s, CPU %s, I/O %s, main %s\n' \
      "$r" "${order[0]}" "${rate_of[A]}" "${cpu_of[A]}" "${io_of[A]}" "${main_of[A]}" "${rest_of[A]}" \
      "${rate_of[B]}" "${cpu_of[B]}" "${io_of[B]}" "${main_of[B]}" "${rest_of[B]}" \
      "${ratio_rate[-1]}" "${ratio_cpu[-1]}" "${ratio_io[-1]}" "${ratio_main[-1]}"
  done
  for side in A B; do
    # shellcheck disable=SC2086 # each list is words
    echo "$side lines/s: $(spread ${rates[$side]}); CPU s per million lines: $(spread ${cpus[$side]}); I/O thread $(spread ${ios[$side]}); main $(spread ${mains[$side]}); rest $(spread ${rests[$side]}) (I/O thread: ${how[$side]})"
  done
  echo "B/A, min / median / max over $rounds pairs: lines/s $(spread "${ratio_rate[@]}"); CPU per line $(spread "${ratio_cpu[@]}"); I/O thread $(spread "${ratio_io[@]}"); main $(spread "${ratio_main[@]}"); rest $(spread "${ratio_rest[@]}")"
  echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

paired_rounds "$rounds" "$lines"
echo "brenvik CPU s per million lines by thread, min / median / max: I/O thread $(spread "${io_cpus[@]}"); main (model, drawing) $(spread "${main_cpus[@]}"); rest $(spread "${rest_cpus[@]}") (I/O thread: $(printf '%s\n' "${split_hows[@]}" | sort -u | paste -sd, -))"
echo "keys while ingesting (ms, \"2\" and \"1\" in turn): ${busy_keys[*]}; max $(printf '%s\n' "${busy_keys[@]}" | sort -n | tail -n 1)"
echo "keys at rest (ms): ${idle_keys[*]}; max $(printf '%s\n' "${idle_keys[@]}" | sort -n | tail -n 1)"
echo "one screen poll (capture-pane and parse) takes $((poll_us / 1000)).$(printf '%03d' $((poll_us % 1000))) ms, included in the key times"
echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "brenvik resident memory after $((2 * lines)) lines: VmRSS $((rss / 1024)) MiB (peak VmHWM $((hwm / 1024)) MiB)"
echo "ciphers (sshd, per connection): $(grep -o 'kex: client->server cipher: [^ ]*' "$work/sshd/sshd.log" | awk '{ print $4 }' | sort | uniq -c | tr -s ' \n' ' ')"
