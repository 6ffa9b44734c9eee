# shellcheck shell=bash disable=SC2034
# Sourced by the end-to-end benchmarks and by the demo (scripts/demo_setup.sh):
# a throwaway sshd on 127.0.0.1 for the current user, with its own host key and
# one client key, key-only; and stop_pids, which ends what a script started.
#
#   loopback_sshd_start DIR [PORT] [CORES]
#
# makes DIR/sshd and DIR/home/.ssh (client key id_ed25519, known_hosts with
# the server's key), starts sshd on PORT (default: a random free port below
# the ephemeral range, which outgoing connections take their local ports
# from), pinned to CORES with taskset when given (the commands it runs
# inherit that), and sets sshd_pid, sshd_port, sshd_home (a HOME for the
# clients) and sshd_key. The caller stops sshd_pid (an sshd that does not
# answer in 10 s is stopped here, and the call fails). LOOPBACK_SSHD_EXTRA: more
# sshd_config lines (sshd takes a keyword's first value: these cannot change
# one set here).
#
# Its sessions get sshd_home as HOME too (SetEnv): the login shell reads
# the startup files of a fresh account, not those of the account running
# the benchmark. bash reads ~/.bashrc for every command sshd hands it, and
# what an account keeps there (pyenv init, say: ~0.12 s a command on the
# machine of bench/README.md) would be timed with each remote command.
# With loopback_sshd_account_home=1 set, sessions keep the account's HOME.
#
# loopback_sshd_rsa=1 adds an RSA host key beside the ed25519 one (the demo's
# clients may ask for either). loopback_sshd_log_level: sshd's LogLevel
# (default DEBUG1: ingest_bench.sh reads the negotiated ciphers off sshd.log;
# set empty: sshd's own default).

# PORT free on 127.0.0.1 (bound and let go, without SO_REUSEADDR), or, with
# no PORT, a random free one below the ephemeral range.
loopback_free_port() {
  python3 - "${1:-}" <<'PY'
import random, socket, sys
def free(port):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()
if sys.argv[1]:
    port = int(sys.argv[1])
    if not free(port):
        sys.exit("port %d on 127.0.0.1 is taken" % port)
    print(port)
    sys.exit()
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
low, high = (10000, low) if low > 12000 else (low, 65536)
for _ in range(200):
    port = random.randrange(low, high)
    if free(port):
        print(port)
        sys.exit()
sys.exit("no free port in %d-%d" % (low, high - 1))
PY
}

loopback_sshd_start() { # DIR [PORT] [CORES]
  local dir=$1 user i pin=() level=${loopback_sshd_log_level-DEBUG1}
  [ -z "${3:-}" ] || pin=(taskset -c "$3")
  user=$(id -un)
  sshd_home=$dir/home
  sshd_key=$sshd_home/.ssh/id_ed25519
  mkdir -p "$dir/sshd" "$sshd_home/.ssh"
  chmod 700 "$sshd_home/.ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/sshd/host_ed25519" -C loopback-host
  if [ "${loopback_sshd_rsa:-}" = 1 ]; then
    ssh-keygen -q -t rsa -b 2048 -N '' -f "$dir/sshd/host_rsa" -C loopback-host
  fi
  ssh-keygen -q -t ed25519 -N '' -f "$sshd_key" -C loopback-client
  cp "$sshd_key.pub" "$dir/sshd/authorized_keys"
  sshd_port=$(loopback_free_port "${2:-}") || return 1
  cat >"$dir/sshd/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $sshd_port
HostKey $dir/sshd/host_ed25519
$([ "${loopback_sshd_rsa:-}" != 1 ] || echo "HostKey $dir/sshd/host_rsa")
PidFile $dir/sshd/sshd.pid
AuthorizedKeysFile $dir/sshd/authorized_keys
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
$([ -z "$level" ] || echo "LogLevel $level")
${LOOPBACK_SSHD_EXTRA:-}
EOF
  if [ "${loopback_sshd_account_home:-}" != 1 ]; then echo "SetEnv HOME=$sshd_home" >>"$dir/sshd/sshd_config"; fi
  if [ "$(id -u)" -eq 0 ]; then mkdir -p /run/sshd; fi
  "${pin[@]}" /usr/sbin/sshd -D -e -f "$dir/sshd/sshd_config" 2>"$dir/sshd/sshd.log" &
  sshd_pid=$!
  for ((i = 0; i < 100; i++)); do
    if ssh-keyscan -T 2 -p "$sshd_port" 127.0.0.1 2>/dev/null >"$sshd_home/.ssh/known_hosts" &&
      [ -s "$sshd_home/.ssh/known_hosts" ]; then
      return 0
    fi
    sleep 0.1
  done
  kill -KILL "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  echo "sshd did not start: $(cat "$dir/sshd/sshd.log")" >&2
  return 1
}

# stop_pids TRIES PID...: TERM each (a pid, or -PGID for a process group of
# the caller's making), last first; then up to TRIES tenths of a second for
# all of them to end; KILL what is left, and reap every child of the shell
# (for the end of a script: it waits for all of them).
stop_pids() {
  local tries=$1 i p alive
  shift
  for ((i = $#; i >= 1; i--)); do kill -TERM -- "${!i}" 2>/dev/null || true; done
  for ((i = 0; i < tries; i++)); do
    alive=0
    for p in "$@"; do kill -0 -- "$p" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for p in "$@"; do kill -KILL -- "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
