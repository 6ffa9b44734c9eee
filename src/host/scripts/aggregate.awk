# Turns Caddy access-log lines into one report: BUCKETS, HOSTS, IPS, ERRORS
# and TOTALS. Set on the command line: cutoff (the first second counted)
# and bucket (the width of a BUCKETS row in seconds).
#
# Rules that keep the report the same bytes under the three awks it meets
# on hosts (mawk 1.3.4 is the default on Debian, gawk, busybox awk):
# - every integer goes out through "%.0f": "%d" in mawk stops at
#   2147483647, and its print writes large integers in exponent form;
# - hour keys are made with sprintf once per hour change, never by letting
#   awk turn a number into a subscript;
# - the time of an error is printed from the text of the log when that is
#   plain decimal (exact, fraction included), else rebuilt without exponent;
# - no regex intervals ({n}): mawk never matches them;
# - BUCKETS ascend by hour, HOSTS go by count then name, and IPS ties go to
#   the smaller address, so the output does not depend on the order in which
#   awk walks its tables;
# - the last 100 errors are kept in a ring and formatted at the end;
# - a text value is looked for in the next 64 bytes first, and only past
#   them when it is longer, so most lines copy no more than that.
#
# The program travels to the host as one single-quoted shell word: it holds
# no single quote, not even in a comment.
function num(x) { return sprintf("%.0f", x) }
function dur(x) { return x == int(x) ? sprintf("%.0f", x) : sprintf("%.6g", x) }
function when(s, t,   c) {
  sub(/^[ \t\r]+/, "", s)
  if (match(s, /^[0-9]+([.][0-9]+)?/)) {
    c = substr(s, RLENGTH + 1, 1)
    if (c != "e" && c != "E" && c != ".") return substr(s, 1, RLENGTH)
  }
  if (t == int(t)) return sprintf("%.0f", t)
  s = sprintf("%.6f", t)
  sub(/0+$/, "", s)
  return s
}
function text(key, n,   p, s, q) {
  p = index($0, key)
  if (p == 0) return "?"
  s = substr($0, p + n, 64)
  q = index(s, "\"")
  if (q == 0) {
    s = substr($0, p + n)
    q = index(s, "\"")
    if (q == 0) return "?"
  }
  return substr(s, 1, q - 1)
}
function before(a, b, mode, cnt) {
  if (mode == 0) return a + 0 < b + 0
  if (cnt[a] != cnt[b]) return cnt[a] > cnt[b]
  return (a "") < (b "")
}
function sift(k, i, n, mode, cnt,   c, t) {
  while ((c = 2 * i) <= n) {
    if (c < n && before(k[c], k[c + 1], mode, cnt)) c++
    if (!before(k[i], k[c], mode, cnt)) break
    t = k[i]; k[i] = k[c]; k[c] = t; i = c
  }
}
function heapsort(k, n, mode, cnt,   i, t) {
  for (i = int(n / 2); i >= 1; i--) sift(k, i, n, mode, cnt)
  for (i = n; i > 1; i--) { t = k[1]; k[1] = k[i]; k[i] = t; sift(k, 1, i - 1, mode, cnt) }
}
BEGIN { OFS = " "; ne = 0; lasth = -1 }
{
  if (index($0, "\"msg\":\"handled request\"") == 0) next
  p = index($0, "\"ts\":")
  if (p == 0) next
  ts = substr($0, p + 5, 20)
  t = ts + 0
  if (t < cutoff) next
  h = int(t / bucket) * bucket
  if (h == 0) h = 0
  if (h != lasth) { lasth = h; hk = num(h) }
  p = index($0, "\"status\":"); st = p ? substr($0, p + 9, 5) + 0 : 0
  p = index($0, "\"size\":"); sz = p ? substr($0, p + 7, 15) + 0 : 0
  p = index($0, "\"duration\":"); du = p ? substr($0, p + 11, 14) + 0 : 0
  hn = text("\"host\":\"", 8)
  ip = text("\"remote_ip\":\"", 13)
  breq[hk]++
  bbytes[hk] += sz
  if (st >= 500) b5[hk]++
  else if (st >= 400) b4[hk]++
  else if (st >= 300) b3[hk]++
  else if (st >= 200) b2[hk]++
  hosts[hn]++
  ips[ip]++
  treq++
  tbytes += sz
  tdur += du
  if (st >= 400) {
    i = ne++ % 100
    ets[i] = ts
    est[i] = st
    erest[i] = text("\"method\":\"", 10) "\t" text("\"uri\":\"", 7) "\t" hn "\t" ip
  }
}
END {
  print "BUCKETS"
  n = 0
  for (k in breq) keys[++n] = k
  heapsort(keys, n, 0, breq)
  for (i = 1; i <= n; i++) {
    k = keys[i]
    print k, num(breq[k]), num(bbytes[k]), num(b2[k]), num(b3[k]), num(b4[k]), num(b5[k])
  }
  print "HOSTS"
  n = 0
  for (k in hosts) names[++n] = k
  heapsort(names, n, 1, hosts)
  for (i = 1; i <= n; i++) print num(hosts[names[i]]), names[i]
  print "IPS"
  m = 0
  for (a in ips) {
    c = ips[a]
    if (m == 50 && !(c > tc[50] || (c == tc[50] && (a "") < ta[50]))) continue
    if (m < 50) m++
    for (i = m; i > 1 && (c > tc[i - 1] || (c == tc[i - 1] && (a "") < ta[i - 1])); i--) {
      tc[i] = tc[i - 1]; ta[i] = ta[i - 1]
    }
    tc[i] = c; ta[i] = a ""
  }
  for (i = 1; i <= m; i++) print num(tc[i]), ta[i]
  print "ERRORS"
  for (j = ne > 100 ? ne - 100 : 0; j < ne; j++) {
    i = j % 100
    print when(ets[i], ets[i] + 0) "\t" num(int(est[i])) "\t" erest[i]
  }
  print "TOTALS"
  print num(treq), num(tbytes), dur(tdur)
}
