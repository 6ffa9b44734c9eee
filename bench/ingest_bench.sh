#!/usr/bin/env bash
# End-to-end ingest over loopback SSH: how fast appended access-log lines are
# counted by the LIVE tab, next to OpenSSH's `ssh host tail -n 0 -F LOG` piped
# into a counter, on the same lines in the same run. Also: how fast a tab key
# is answered while the dashboard ingests, and its resident memory afterwards.
#
#   bench/ingest_bench.sh                     1,000,000 lines, 3 rounds
#   INGEST_LINES=200000 INGEST_ROUNDS=1 bench/ingest_bench.sh
#   BRENVIK=path/to/brenvik bench/ingest_bench.sh    use that binary (else a Release build in
#                                                    INGEST_BUILD_DIR, default build-bench)
#   INGEST_KEYS=5 (key pairs timed), INGEST_TIMEOUT=300 (seconds per count),
#   INGEST_TRACE=1 (every polled LIVE count with its time in microseconds, on stderr)
#
# Everything runs on 127.0.0.1: a throwaway sshd for the current user with its
# own keys, tmux on a private socket (120x40). All of it is stopped by pid and
# the temporary directory removed at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lines=${INGEST_LINES:-1000000}
rounds=${INGEST_ROUNDS:-3}
key_presses=${INGEST_KEYS:-5}
limit=${INGEST_TIMEOUT:-300} # seconds to wait for one count

if [ -z "${BRENVIK:-}" ]; then
  build=${INGEST_BUILD_DIR:-$root/build-bench}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target brenvik >/dev/null
  BRENVIK=$build/brenvik
fi

work=$(mktemp -d /tmp/brenvik-ingest-XXXXXX)
pids=()
tmux_sock=$work/tmux.sock

# Remote tails of our own logs (the paths are unique to this run): brenvik's
# follower (tail -F -c +OFFSET -- LOG) and OpenSSH's tail -n 0 -F LOG.
tails_of() { pgrep -x -f "tail (-F -c \+[0-9]+ --|-n 0 -F) $1" || true; }
forget() { # PID: no longer ours to stop
  local keep=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  pids=("${keep[@]}")
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -S "$tmux_sock" ]; then tmux -S "$tmux_sock" kill-server 2>/dev/null || true; fi
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM -- "${pids[i]}" 2>/dev/null || true; done
  for log in "$work"/logs/*.log; do
    for p in $(tails_of "$log"); do kill -TERM "$p" 2>/dev/null || true; done
  done
  for ((i = 0; i < 30; i++)); do
    local alive=0
    for p in "${pids[@]}"; do kill -0 -- "$p" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL -- "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Job files the history tab made for our logs.
  local key
  key=$(printf '%s' "$work" | tr -c 'A-Za-z0-9' '_')
  rm -f /tmp/brenvik_"$key"_*
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

die() { echo "ingest_bench: $*" >&2; exit 1; }
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
ms_since() { echo $((($(now_us) - $1) / 1000)); }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- sshd: own host keys, one client key, key-only, loopback only ---
user=$(id -un)
home=$work/home
mkdir -p "$work/sshd" "$home/.ssh" "$work/logs"
chmod 700 "$home/.ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/sshd/host_ed25519" -C ingest-host
ssh-keygen -q -t ed25519 -N '' -f "$home/.ssh/id_ed25519" -C ingest-client
cp "$home/.ssh/id_ed25519.pub" "$work/sshd/authorized_keys"
port=$(free_port)
cat >"$work/sshd/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/sshd/host_ed25519
PidFile $work/sshd/sshd.pid
AuthorizedKeysFile $work/sshd/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxSessions 32
UseDNS no
PrintMotd no
X11Forwarding no
LogLevel DEBUG1
EOF
if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd; fi
/usr/sbin/sshd -D -e -f "$work/sshd/sshd_config" 2>"$work/sshd/sshd.log" &
pids+=("$!")
for ((i = 0; i < 100; i++)); do
  if ssh-keyscan -T 2 -p "$port" 127.0.0.1 2>/dev/null >"$home/.ssh/known_hosts" && [ -s "$home/.ssh/known_hosts" ]; then
    break
  fi
  sleep 0.1
done
[ -s "$home/.ssh/known_hosts" ] || die "sshd did not start: $(cat "$work/sshd/sshd.log")"

# --- the lines: real-shaped Caddy JSON, hosts and statuses in turn ---
awk -v n="$lines" -v ts="$(date +%s)" 'BEGIN {
  split("a.test b.test c.test d.test", hosts, " ")
  split("200 200 200 200 200 200 200 301 404 500", codes, " ")
  for (i = 0; i < n; i++) {
    printf "{\"level\":\"info\",\"ts\":%.6f,\"logger\":\"http.log.access.log0\",\"msg\":\"handled request\",", ts + i / 1e5
    printf "\"request\":{\"remote_ip\":\"198.51.100.%d\",\"remote_port\":\"%d\",\"client_ip\":\"198.51.100.%d\",", i % 16, 20000 + i % 40000, i % 16
    printf "\"proto\":\"HTTP/1.1\",\"method\":\"GET\",\"host\":\"%s\",\"uri\":\"/item/%d\",", hosts[i % 4 + 1], i
    printf "\"headers\":{\"User-Agent\":[\"curl/7.88.1\"],\"Accept\":[\"*/*\"]}},\"bytes_read\":0,\"user_id\":\"\","
    printf "\"duration\":0.00%06d,\"size\":%d,\"status\":%s,", 100 + i % 5000, 500 + i % 1000, codes[i % 10 + 1]
    printf "\"resp_headers\":{\"Server\":[\"Caddy\"],\"Content-Type\":[\"text/html; charset=utf-8\"]}}\n"
  }
}' >"$work/lines.json"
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
openssh_round() { # LOG -> round_ms: milliseconds until N lines arrived
  local log=$1 fifo=$work/ssh.fifo
  : >"$log"
  rm -f "$fifo"
  mkfifo "$fifo"
  timeout "$limit" head -n "$lines" <"$fifo" >/dev/null &
  local counter=$!
  pids+=("$counter")
  ssh -n -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$home/.ssh/known_hosts" \
    -i "$home/.ssh/id_ed25519" -p "$port" "$user@127.0.0.1" "tail -n 0 -F '$log' 2>/dev/null" >"$fifo" 2>>"$work/ssh.err" &
  local client=$!
  pids+=("$client")
  wait_for_tail "$log"
  local t0 status=0
  t0=$(now_us)
  cat "$work/lines.json" >>"$log"
  wait "$counter" || status=$?
  round_ms=$(ms_since "$t0")
  forget "$counter"
  [ "$status" -eq 0 ] || die "OpenSSH did not deliver $lines lines in ${limit}s (status $status)"
  kill -TERM "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  forget "$client"
}

# --- brenvik in tmux ---
screen() { tmux -S "$tmux_sock" capture-pane -p "$@"; }
requests_shown() { screen | sed -n 's/.*Requests  : \([0-9,]*\).*/\1/p' | tr -d , | head -n 1; }
active_tab() { # the label on the green background
  screen -e | grep -o $'48;5;40m.*' | head -n 1 | sed 's/^48;5;40m//; s/\x1b\[[0-9;]*m//g; s/^ *//' 
}

start_dashboard() { # LOG
  tmux -S "$tmux_sock" -f /dev/null new-session -d -x 120 -y 40 \
    "exec env -u SSH_AUTH_SOCK HOME='$home' TERM=xterm-256color '$BRENVIK' ssh -p $port -l '$1' $user@127.0.0.1"
  dashboard_pid=$(tmux -S "$tmux_sock" display-message -p '#{pane_pid}')
  local i
  for ((i = 0; i < 300; i++)); do
    screen | grep -q '\[Q\] QUIT' && break
    sleep 0.05
  done
  screen | grep -q '\[Q\] QUIT' || die "the dashboard did not open: $(screen)"
  wait_for_tail "$1"
}

wait_for_count() { # N: until LIVE shows exactly N; dies past the limit or past N
  local want=$1 deadline=$(($(now_us) + limit * 1000000)) shown
  while :; do
    shown=$(requests_shown)
    [ -n "${INGEST_TRACE:-}" ] && echo "$(now_us) ${shown:-}" >&2
    [ "${shown:-0}" -eq "$want" ] && return 0
    [ "${shown:-0}" -gt "$want" ] && die "LIVE counted $shown, more than the $want lines appended"
    [ "$(now_us)" -gt "$deadline" ] && die "LIVE shows ${shown:-nothing} after ${limit}s, expected $want"
    sleep 0.01
  done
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

rate() { awk -v n="$1" -v ms="$2" 'BEGIN { printf "%.0f", (ms > 0 ? n * 1000 / ms : 0) }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf 'ingest: %d lines (%d bytes, %.0f bytes/line), %d rounds, loopback sshd on port %d\n' \
  "$lines" "$bytes" "$((bytes / lines))" "$rounds" "$port"
openssh_rates=()
brenvik_rates=()
for ((r = 1; r <= rounds; r++)); do
  openssh_round "$work/logs/openssh-$r.log"
  openssh_rates+=("$(rate "$lines" "$round_ms")")
  rm -f "$work/logs/openssh-$r.log"

  log=$work/logs/brenvik-$r.log
  : >"$log"
  start_dashboard "$log"
  t0=$(now_us)
  cat "$work/lines.json" >>"$log"
  append_ms=$(ms_since "$t0")
  wait_for_count "$lines"
  ms=$(ms_since "$t0")
  brenvik_rates+=("$(rate "$lines" "$ms")")
  printf 'round %d: OpenSSH tail|head %s lines/s; brenvik LIVE %s lines/s (%d ms, appending took %d ms)\n' \
    "$r" "${openssh_rates[-1]}" "${brenvik_rates[-1]}" "$ms" "$append_ms"

  if [ "$r" -eq "$rounds" ]; then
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
done

o=$(median "${openssh_rates[@]}")
b=$(median "${brenvik_rates[@]}")
echo "median: OpenSSH $o lines/s, brenvik $b lines/s ($(awk -v b="$b" -v o="$o" 'BEGIN { printf "%.0f", b * 100 / o }')% of OpenSSH)"
echo "keys while ingesting (ms, \"2\" and \"1\" in turn): ${busy_keys[*]}; max $(printf '%s\n' "${busy_keys[@]}" | sort -n | tail -n 1)"
echo "keys at rest (ms): ${idle_keys[*]}; max $(printf '%s\n' "${idle_keys[@]}" | sort -n | tail -n 1)"
echo "one screen poll (capture-pane and parse) takes $((poll_us / 1000)).$(printf '%03d' $((poll_us % 1000))) ms, included in the key times"
echo "brenvik resident memory after $((2 * lines)) lines: VmRSS $((rss / 1024)) MiB (peak VmHWM $((hwm / 1024)) MiB)"
echo "ciphers (sshd, per connection): $(grep -o 'kex: client->server cipher: [^ ]*' "$work/sshd/sshd.log" | awk '{ print $4 }' | sort | uniq -c | tr -s ' \n' ' ')"
