# shellcheck shell=bash disable=SC2034
# The demo's servers, for scripts/demo and scripts/screenshots (sourced, not
# run): a loopback sshd for the current user (key-only, its own host keys), a
# loopback Caddy writing a JSON access log, a day and a week of seeded history
# in rotated log files, and a small background traffic generator.
#
# Expects: root (the source tree), build (the build directory), minutes (how
# long the traffic runs). Sets: work (the temporary directory), home (the
# client's HOME), user, log, ssh_port, http_port, and pids, which the EXIT
# trap stops (last first) before it removes the directory. A caller adds the
# processes it starts to pids.

: "${root:?}" "${build:?}" "${minutes:?}"

"$root/scripts/deps"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target brenvik

work=$(mktemp -d /tmp/brenvik-demo-XXXXXX)
pids=()
# shellcheck source=bench/loopback_sshd.sh
. "$root/bench/loopback_sshd.sh"

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  stop_pids 50 "${pids[@]}"
  # The history job's caches for the demo's logs, in this (the host's) /tmp.
  local key=${work//[!A-Za-z0-9]/_}
  if [ ${#key} -ge 20 ]; then
    rm -f /tmp/brenvik_*"$key"* 2>/dev/null || true
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

user=$(id -un)
home="$work/home"
logs="$work/logs"
log="$logs/access.log"
mkdir -p "$logs" "$work/caddy/home" "$work/caddy/data" "$work/caddy/config" \
  "$work/caddy/www"

# --- sshd: own host keys (ed25519 and RSA), one client key, key-only, loopback
# only; the sessions keep the account's HOME, the log sshd's default level ---
loopback_sshd_rsa=1 loopback_sshd_account_home=1 loopback_sshd_log_level='' \
  loopback_sshd_start "$work" || { echo "demo: no sshd" >&2; exit 1; }
pids+=("$sshd_pid")
ssh_port=$sshd_port

# --- seeded history: the last 24 hours in access.log.1, the week before in a gzipped file ---
seed() { # seed FROM_SECONDS_AGO TO_SECONDS_AGO LINES SEED
  awk -v now="$(date +%s)" -v from="$1" -v to="$2" -v n="$3" -v seed="$4" '
    function pick(list,   parts, k) { k = split(list, parts, " "); return parts[int(rand() * k) + 1] }
    BEGIN {
      srand(seed)
      hosts = "a.test a.test a.test a.test b.test b.test c.test"
      ips = "203.0.113.7 203.0.113.7 198.51.100.23 198.51.100.42 192.0.2.10 192.0.2.77 2001:db8::5 10.0.0.8"
      okuris = "/ /index.html /about /blog/hello-world /images/logo.png /css/site.css /api/items /feed.xml"
      baduris = "/wp-login.php /.env /old-page /api/items/999 /admin /cgi-bin/test.cgi"
      # About n lines, three to five times denser in the afternoon (UTC) than at night.
      gap = (from - to) / n * 0.6
      for (ts = now - from; ts < now - to; ts += gap / (0.2 + 0.4 * (1 + sin(6.2832 * (ts % 86400 / 86400 - 0.375)))) * (0.5 + rand())) {
        r = rand()
        if (r < 0.78) { status = 200; uri = pick(okuris) }
        else if (r < 0.85) { status = 301; uri = "/old" pick(okuris) }
        else if (r < 0.88) { status = 304; uri = pick(okuris) }
        else if (r < 0.96) { status = 404; uri = pick(baduris) }
        else { status = pick("500 502 503"); uri = "/api/items" }
        size = status == 200 ? int(500 + rand() * 60000) : (status >= 400 ? int(20 + rand() * 200) : 0)
        method = rand() < 0.9 ? "GET" : "POST"
        printf "{\"level\":\"info\",\"ts\":%.6f,\"logger\":\"http.log.access.log0\",\"msg\":\"handled request\",", ts
        printf "\"request\":{\"remote_ip\":\"%s\",\"remote_port\":\"%d\",\"proto\":\"HTTP/1.1\",\"method\":\"%s\",", pick(ips), 20000 + int(rand() * 40000), method
        printf "\"host\":\"%s\",\"uri\":\"%s\",\"headers\":{\"User-Agent\":[\"demo/1.0\"]}},", pick(hosts), uri
        printf "\"user_id\":\"\",\"duration\":%.6f,\"size\":%d,\"status\":%d,\"resp_headers\":{\"Server\":[\"Caddy\"]}}\n", 0.0005 + rand() * rand() * 0.4, size, status
      }
    }'
}
seed 86400 300 2400 1 >"$logs/access.log.1"
seed $((7 * 86400)) 86400 6000 2 | gzip -c >"$logs/access-$(date -u -d '1 day ago' +%Y-%m-%dT%H-%M-%S.000).log.gz"
touch -d '1 day ago' "$logs"/access-*.log.gz

# --- Caddy on loopback, writing the JSON access log ---
: >"$log" # exists before the dashboard follows it
head -c 48000 /dev/zero | tr '\0' 'x' >"$work/caddy/www/page.html"
http_port=$(loopback_free_port)
{
  printf '{\n\tadmin off\n\tauto_https off\n\thttp_port %s\n\tdefault_bind 127.0.0.1\n}\n' "$http_port"
  for site in a.test b.test c.test; do
    cat <<EOF

http://$site {
	log {
		output file $log {
			roll_size 1MiB
			roll_keep 5
		}
		format json
	}
	handle_path /files/* {
		root * $work/caddy/www
		file_server
	}
	respond /moved 301
	respond /missing "not found" 404
	respond /fail "failed" 500
	respond "hello from $site" 200
}
EOF
  done
} >"$work/caddy/Caddyfile"
HOME="$work/caddy/home" XDG_DATA_HOME="$work/caddy/data" XDG_CONFIG_HOME="$work/caddy/config" \
  caddy run --config "$work/caddy/Caddyfile" --adapter caddyfile >"$work/caddy/caddy.log" 2>&1 &
pids+=("$!")
for ((i = 0; i < 100; i++)); do
  curl -s -o /dev/null "http://127.0.0.1:$http_port/" 2>/dev/null && break
  sleep 0.1
done

# --- traffic: a few requests a second, mixed hosts and statuses, for $minutes minutes ---
setsid bash -c '
  port=$1 end=$((SECONDS + $2 * 60))
  hosts=(a.test a.test a.test b.test b.test c.test)
  paths=(/ / / / /files/page.html /files/page.html /moved /missing /missing /fail)
  while [ "$SECONDS" -lt "$end" ]; do
    n=$((RANDOM % 4 + 1))
    for ((k = 0; k < n; k++)); do
      curl -s -o /dev/null --max-time 2 -H "Host: ${hosts[RANDOM % ${#hosts[@]}]}" \
        "http://127.0.0.1:$port${paths[RANDOM % ${#paths[@]}]}" || true
    done
    sleep 0.$((RANDOM % 6 + 3))
  done
' traffic "$http_port" "$minutes" </dev/null >/dev/null 2>&1 &
pids+=("-$!")

