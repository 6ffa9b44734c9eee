# Turns Caddy access-log lines into one report: BUCKETS, HOSTS, IPS,
# LATENCY and ERRORS. Set on the command line: cutoff (the first second counted) and
# bucket (the width of a BUCKETS row in seconds).
#
#   BUCKETS  hour requests bytes 2xx 3xx 4xx 5xx duration-sum client-ips
#   HOSTS    hour count host      the 20 largest counts of the hour
#   IPS      hour count address   the same for client addresses: client_ip
#                                 where the line has a non-empty one (Caddy
#                                 behind trusted proxies), else remote_ip;
#                                 client-ips counts the lines of client_ip
#   LATENCY  hour index count count-5xx
#                                 the requests of the hour whose duration
#                                 falls in that bucket, and those of them
#                                 answered with 500 and up; non-empty
#                                 buckets only, ascending by index
#   ERRORS   time<TAB>status<TAB>method<TAB>uri<TAB>host<TAB>address
#
# Rankings are kept per hour so that the reader can cut them at the same
# hour as the buckets; a name outside the 20 largest of an hour is left out
# of that hour (its requests are still in the bucket). A line of an hour
# older than the lines before it (a log written out of order) is counted in
# rows of its own, one per hour and name, which the reader adds up.
#
# Text values are JSON strings decoded as a JSON decoder does (\" \\ \/ \b
# \f \n \r \t and \uXXXX, surrogate pairs joined, a lone surrogate as
# U+FFFD); the decoded text is written with four escapes of its own so that
# it stays on one line and in its field: \\ for a backslash, \n, \r, \t, and
# \0 for U+0000.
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
# - BUCKETS ascend by hour, ranking ties go to the smaller name, so the
#   output does not depend on the order in which awk walks its tables;
# - the last 100 errors are kept in a ring and formatted at the end;
# - a duration bucket is decided by a table of bounds made by repeated
#   multiplication, the same steps as the dashboard takes, so both land on
#   the same side of every bound (no log() or "^": busybox awk may be built
#   without its maths, and gawk multiplies out powers);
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
# The UTF-8 bytes of a code point, in the escapes of the report.
function utf8(c) {
  if (c == 0) return "\\0"
  if (c == 9) return "\\t"
  if (c == 10) return "\\n"
  if (c == 13) return "\\r"
  if (c == 92) return "\\\\"
  if (c < 128) return chr[c]
  if (c < 2048) return chr[192 + int(c / 64)] chr[128 + c % 64]
  if (c < 65536) return chr[224 + int(c / 4096)] chr[128 + int(c / 64) % 64] chr[128 + c % 64]
  return chr[240 + int(c / 262144)] chr[128 + int(c / 4096) % 64] chr[128 + int(c / 64) % 64] chr[128 + c % 64]
}
# The code unit of the four hex digits at s[i], or -1.
function hex4(s, i,   k, d, v) {
  v = 0
  for (k = 0; k < 4; k++) {
    d = index("0123456789abcdef", tolower(substr(s, i + k, 1)))
    if (d == 0) return -1
    v = v * 16 + d - 1
  }
  return v
}
# Decodes the JSON string that starts at s[1] (after its opening quote);
# "?" when it has no closing quote.
function unescape(s,   i, n, c, out, u, w) {
  n = length(s)
  out = ""
  for (i = 1; i <= n; i++) {
    c = substr(s, i, 1)
    if (c == "\"") return out
    if (c != "\\") { out = out c; continue }
    c = substr(s, ++i, 1)
    if (c == "n") out = out "\\n"
    else if (c == "t") out = out "\\t"
    else if (c == "r") out = out "\\r"
    else if (c == "b") out = out chr[8]
    else if (c == "f") out = out chr[12]
    else if (c == "\\") out = out "\\\\"
    else if (c == "u") {
      u = hex4(s, i + 1)
      if (u < 0) { out = out "\\\\u"; continue }
      i += 4
      if (u >= 55296 && u < 56320) {
        w = substr(s, i + 1, 2) == "\\u" ? hex4(s, i + 3) : -1
        if (w >= 56320 && w < 57344) { u = 65536 + (u - 55296) * 1024 + (w - 56320); i += 6 }
        else u = 65533
      } else if (u >= 56320 && u < 57344) u = 65533
      out = out utf8(u)
    } else out = out c
  }
  return "?"
}
function text(key, n) { return textAt(index($0, key), n) }
# The same for the key found at p (0: none).
function textAt(p, n,   s, q, v) {
  if (p == 0) return "?"
  s = substr($0, p + n, 64)
  q = index(s, "\"")
  if (q == 0) {
    s = substr($0, p + n)
    q = index(s, "\"")
    if (q == 0) return "?"
  }
  v = substr(s, 1, q - 1)
  if (index(v, "\\") == 0) return v
  return unescape(substr($0, p + n))
}
function before(a, b, str) { return str ? (a "") < (b "") : a + 0 < b + 0 }
function sift(k, i, n, str,   c, t) {
  while ((c = 2 * i) <= n) {
    if (c < n && before(k[c], k[c + 1], str)) c++
    if (!before(k[i], k[c], str)) break
    t = k[i]; k[i] = k[c]; k[c] = t; i = c
  }
}
# Sorts k[1..n] ascending: by numeric value, or as text when str is 1.
function heapsort(k, n, str,   i, t) {
  for (i = int(n / 2); i >= 1; i--) sift(k, i, n, str)
  for (i = n; i > 1; i--) { t = k[1]; k[1] = k[i]; k[i] = t; sift(k, 1, i - 1, str) }
}
# Appends the 20 largest counts of cnt (ties to the smaller name) to out
# as "hour count name" rows from index no + 1 on; returns the new last index.
function rank(cnt, hour, out, no,   k, c, m, i) {
  m = 0
  for (k in cnt) {
    c = cnt[k]
    if (m == 20 && !(c > tc[20] || (c == tc[20] && (k "") < ta[20]))) continue
    if (m < 20) m++
    for (i = m; i > 1 && (c > tc[i - 1] || (c == tc[i - 1] && (k "") < ta[i - 1])); i--) {
      tc[i] = tc[i - 1]; ta[i] = ta[i - 1]
    }
    tc[i] = c; ta[i] = k ""
  }
  for (i = 1; i <= m; i++) out[++no] = hour " " num(tc[i]) " " ta[i]
  return no
}
# Ends the rankings of the hour the last lines were in.
function flush() {
  if (lasth < 0) return
  nh = rank(hosts, hk, hrow, nh)
  ni = rank(ips, hk, irow, ni)
  split("", hosts)
  split("", ips)
  for (i = 0; i <= LAST; i++) {
    if (i in dl) lrow[++nl] = hk " " i " " num(dl[i]) " " num(dl5[i] + 0)
  }
  split("", dl)
  split("", dl5)
}
BEGIN {
  OFS = " "; ne = 0; lasth = -1; nh = 0; ni = 0; nl = 0
  LAST = 1112; bnd[0] = 1
  for (i = 1; i < LAST; i++) bnd[i] = bnd[i - 1] * 1.02
  for (i = 1; i < 256; i++) chr[i] = sprintf("%c", i)
}
{
  if (index($0, "\"msg\":\"handled request\"") == 0) next
  p = index($0, "\"ts\":")
  if (p == 0) next
  ts = substr($0, p + 5, 20)
  t = ts + 0
  if (t < cutoff) next
  h = int(t / bucket) * bucket
  if (h == 0) h = 0
  late = 0
  if (h == lasth) k = hk
  else if (h > lasth) { flush(); lasth = h; hk = num(h); k = hk }
  else { k = num(h); late = 1 }
  p = index($0, "\"status\":"); st = p ? substr($0, p + 9, 5) + 0 : 0
  p = index($0, "\"size\":"); sz = p ? substr($0, p + 7, 15) + 0 : 0
  p = index($0, "\"duration\":"); du = p ? substr($0, p + 11, 32) + 0 : 0
  hn = text("\"host\":\"", 8)
  # client_ip sits in the request object with remote_ip, near its start.
  ci = 0
  p = index($0, "\"request\":{")
  q = p ? index(substr($0, p, 256), "\"client_ip\":\"") : 0
  if (q) { ip = textAt(p + q - 1, 13); ci = ip != "" }
  if (!ci) ip = text("\"remote_ip\":\"", 13)
  if (ci) bci[k]++
  breq[k]++
  if (sz > 0) bbytes[k] += sz
  if (du > 0) bdur[k] += du
  if (st >= 500) b5[k]++
  else if (st >= 400) b4[k]++
  else if (st >= 300) b3[k]++
  else if (st >= 200) b2[k]++
  # The bucket of the duration (see parser/duration_histogram.h): 0 below 1 us,
  # i when bnd[i-1] <= us < bnd[i], at most LAST. A guess from ln(us) (the
  # decade by comparisons, then a short series; no log(): busybox awk may
  # be built without it) is moved to the bucket the table says. Written out
  # here: a function call costs more than the arithmetic.
  x = du * 1000000
  if (!(x >= 1)) li = 0
  else if (x >= bnd[LAST - 1]) li = LAST
  else {
    u = x; e = 0
    if (x >= 100000000) { x /= 100000000; e += 8 }
    if (x >= 10000) { x /= 10000; e += 4 }
    if (x >= 100) { x /= 100; e += 2 }
    if (x >= 10) { x /= 10; e += 1 }
    if (x >= 3.16227766) { x /= 3.16227766; e += 0.5 }
    y = (x - 1) / (x + 1); z = y * y
    li = int((2 * y * (1 + z * (1 / 3 + z * (1 / 5 + z * (1 / 7 + z / 9)))) + e * 2.302585093) / 0.0198026273) + 1
    if (li < 1) li = 1
    if (li > LAST - 1) li = LAST - 1
    while (li < LAST - 1 && bnd[li] <= u) li++
    while (li > 1 && bnd[li - 1] > u) li--
  }
  if (late) {
    lhosts[k SUBSEP hn]++; lips[k SUBSEP ip]++; llat[k SUBSEP li]++
    if (st >= 500) llat5[k SUBSEP li]++
  } else {
    hosts[hn]++; ips[ip]++; dl[li]++
    if (st >= 500) dl5[li]++
  }
  if (st >= 400) {
    i = ne++ % 100
    ets[i] = ts
    est[i] = st
    erest[i] = text("\"method\":\"", 10) "\t" text("\"uri\":\"", 7) "\t" hn "\t" ip
  }
}
# Appends the rows of late lines, "hour SUBSEP name" keys, in key order.
function lateRows(cnt, out, no,   k, n, i, p) {
  n = 0
  for (k in cnt) lk[++n] = k
  heapsort(lk, n, 1)
  for (i = 1; i <= n; i++) {
    p = index(lk[i], SUBSEP)
    out[++no] = substr(lk[i], 1, p - 1) " " num(cnt[lk[i]]) " " substr(lk[i], p + 1)
  }
  return no
}
# Appends the LATENCY rows of late lines, in hour and index order.
function lateLatency(   k, n, i, p) {
  n = 0
  for (k in llat) {
    p = index(k, SUBSEP)
    lk[++n] = sprintf("%020.0f %04d", substr(k, 1, p - 1), substr(k, p + 1)) SUBSEP k
  }
  heapsort(lk, n, 1)
  for (i = 1; i <= n; i++) {
    k = substr(lk[i], index(lk[i], SUBSEP) + 1)
    p = index(k, SUBSEP)
    lrow[++nl] = substr(k, 1, p - 1) " " substr(k, p + 1) " " num(llat[k]) " " num(llat5[k] + 0)
  }
}
END {
  flush()
  nh = lateRows(lhosts, hrow, nh)
  ni = lateRows(lips, irow, ni)
  lateLatency()
  print "BUCKETS"
  n = 0
  for (k in breq) keys[++n] = k
  heapsort(keys, n, 0)
  for (i = 1; i <= n; i++) {
    k = keys[i]
    print k, num(breq[k]), num(bbytes[k]), num(b2[k]), num(b3[k]), num(b4[k]), num(b5[k]), dur(bdur[k] + 0), num(bci[k])
  }
  print "HOSTS"
  for (i = 1; i <= nh; i++) print hrow[i]
  print "IPS"
  for (i = 1; i <= ni; i++) print irow[i]
  print "LATENCY"
  for (i = 1; i <= nl; i++) print lrow[i]
  print "ERRORS"
  for (j = ne > 100 ? ne - 100 : 0; j < ne; j++) {
    i = j % 100
    print when(ets[i], ets[i] + 0) "\t" num(int(est[i])) "\t" erest[i]
  }
}
