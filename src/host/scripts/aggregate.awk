# Turns Caddy access-log lines into one report: BUCKETS, HOSTS, IPS,
# LATENCY, PATHS, ERRORPATHS and ERRORS. Set on the command line: cutoff
# (the first second counted), bucket (the width of a BUCKETS row in
# seconds), and for the report of one host or of the hosts that start with
# a prefix, choice: "h" (a host) or "p" (a prefix), then its text in the
# escapes of the report below, each byte as two lower-case hex digits (a
# value that "-v" takes unchanged). Lines of other hosts are passed over
# before anything of them is counted, so the report is the one of a log of
# those lines alone.
#
#   BUCKETS  hour requests bytes 2xx 3xx 4xx 5xx duration-sum client-ips
#   HOSTS    hour count host      the 20 largest counts of the hour; the
#                                 hour is "=" in a row of the same hour as
#                                 the row before it (in all four rankings)
#   IPS      hour count address   the same for client addresses: client_ip
#                                 where the line has a non-empty one (Caddy
#                                 behind trusted proxies), else remote_ip;
#                                 client-ips counts the lines of client_ip
#   LATENCY  hour token ...       one token per non-empty duration bucket
#                                 of the hour, ascending: "gap:count" (the
#                                 gap from the bucket before, from 0 for the
#                                 first), "count" when the gap is 1, then
#                                 "/count-5xx" when some were 500 and up
#   PATHS    hour count path      the 20 largest of the hour (the URI
#                                 before "?" and "#", at most 256 bytes)
#   ERRORPATHS hour count path    the 10 largest of the answers 400 and up
#   ERRORS   time<TAB>status<TAB>method<TAB>uri<TAB>host<TAB>address
#
# Rankings are kept per hour so that the reader can cut them at the same
# hour as the buckets; a name outside the 20 largest of an hour is left out
# of that hour (its requests are still in the bucket). A line of an hour
# older than the lines before it (a log written out of order) is counted in
# rows of its own, one per hour and name (LATENCY: one per hour), which
# the reader adds up; for PATHS and ERRORPATHS its hour is counted
# again at the end from the late lines alone, of which the first 50,000 of
# a file are kept (beyond them, late lines are left out of those rows).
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
#   without its maths, and gawk multiplies out powers); a second table,
#   keyed by the decade and the three leading digits, gives the bucket to
#   start from (a lookup, where a series for the logarithm cost a fifth of
#   the line);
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
# Where key is in the line at or after from, else anywhere in it (0: not
# there).
function find(key, from,   q) {
  if (from > 1) {
    q = index(substr($0, from), key)
    if (q) return from + q - 1
  }
  return index($0, key)
}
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
# A request path (the URI before "?" and "#") longer than 256 bytes, cut to
# 256 bytes of the decoded text at the start of a UTF-8 character (as
# parser/space_saving.cpp cuts it).
function cut(u,   i, n, b, e, c) {
  n = length(u); b = 0
  for (i = 1; i <= n && b < 256; i++) {
    if (substr(u, i, 1) == "\\") i++
    b++
  }
  if (i > n) return u
  # u[i] starts the 257th byte; back off over continuation bytes.
  e = i
  while (e > 1) {
    c = substr(u, e, 1)
    if (c < "\200" || c > "\277" || substr(u, e - 1, 1) == "\\") break
    e--
  }
  return substr(u, 1, e - 1)
}
# Appends the K largest counts of cnt (ties to the smaller name) to out as
# "hour count name" rows from index no + 1 on; returns the new last index.
# Leaves them in tc[1..tm] and ta[1..tm]. many[1..nm], when given, holds
# every name of cnt counted twice or more: when that is K names or more, no
# name counted once can be among the K largest, and only they are looked at
# (most paths and many addresses of an hour are seen once).
function rank(cnt, hour, out, no, K, many, nm,   k, c, i, j) {
  tm = 0
  if (nm >= K) {
    for (j = 1; j <= nm; j++) {
      k = many[j] ""; c = cnt[k]
      if (tm == K && !(c > tc[K] || (c == tc[K] && k < ta[K]))) continue
      if (tm < K) tm++
      for (i = tm; i > 1 && (c > tc[i - 1] || (c == tc[i - 1] && k < ta[i - 1])); i--) {
        tc[i] = tc[i - 1]; ta[i] = ta[i - 1]
      }
      tc[i] = c; ta[i] = k
    }
    for (i = 1; i <= tm; i++) out[++no] = (i == 1 ? hour : "=") " " num(tc[i]) " " ta[i]
    return no
  }
  for (k in cnt) {
    c = cnt[k]
    if (tm == K && !(c > tc[K] || (c == tc[K] && (k "") < ta[K]))) continue
    if (tm < K) tm++
    for (i = tm; i > 1 && (c > tc[i - 1] || (c == tc[i - 1] && (k "") < ta[i - 1])); i--) {
      tc[i] = tc[i - 1]; ta[i] = ta[i - 1]
    }
    tc[i] = c; ta[i] = k ""
  }
  for (i = 1; i <= tm; i++) out[++no] = (i == 1 ? hour : "=") " " num(tc[i]) " " ta[i]
  return no
}
# A duration histogram as LATENCY tokens: for each non-empty bucket of
# idx[1..n] (ascending) in c[pre index], "gap:count" or "count" when the
# gap from the bucket before is 1 (0 before the first), then "/count-5xx"
# from c5 when there are any.
function hist(c, c5, pre, idx, n,   j, i, k, r, last) {
  r = ""; last = 0
  for (j = 1; j <= n; j++) {
    k = pre idx[j]
    if (!(k in c)) continue
    i = idx[j] + 0
    r = r " " (i - last == 1 ? "" : (i - last) ":") num(c[k]) (k in c5 ? "/" num(c5[k]) : "")
    last = i
  }
  return substr(r, 2)
}
# The PATHS and ERRORPATHS rows of an hour (key hour) from the counts of
# its lines; then the counts are emptied.
function pathRows(hour) {
  np = rank(pc, hour, prow, np, 20, pm, npm)
  nq = rank(epc, hour, qrow, nq, 10, em, nem)
  split("", pc); split("", epc); npm = 0; nem = 0
}
# Ends the hour the last lines were in.
function flush(   i, n) {
  if (lasth < 0) return
  breq[hk] = creq; bci[hk] = cci; bbytes[hk] = cbytes; bdur[hk] = cdur
  b2[hk] = c2; b3[hk] = c3; b4[hk] = c4; b5[hk] = c5
  creq = cci = cbytes = cdur = c2 = c3 = c4 = c5 = 0
  nh = rank(hosts, hk, hrow, nh, 20)
  ni = rank(ips, hk, irow, ni, 20, im, nim); nim = 0
  n = 0
  for (i = 0; i <= LAST; i++) if (i in dl) nz[++n] = i
  if (n) lrow[++nl] = hk " " hist(dl, dl5, "", nz, n)
  pathRows(hk)
  split("", hosts)
  split("", ips)
  split("", dl)
  split("", dl5)
}
BEGIN {
  OFS = " "; ONE = 1; HEX = "0123456789abcdef"; LATE = 50000; ne = 0; lasth = -1; nh = 0; ni = 0; nl = 0; np = 0; nq = 0; nlate = 0; npm = 0; nem = 0; nim = 0
  LAST = 1112; bnd[0] = 1
  for (i = 1; i < LAST; i++) bnd[i] = bnd[i - 1] * 1.02
  bnd[LAST] = 1e300
  # start[d * 1000 + m]: the bucket of m * 10^(d-2) us, for the decades d
  # 0..9 and the leading digits m 100..999 (the bound of LAST - 1 lies in
  # the decade 9); m = 1000 too, for a product rounded up to it.
  i = 1; s = 0.01
  for (d = 0; d < 10; d++) {
    for (m = 100; m <= 1000; m++) {
      while (bnd[i] <= m * s) i++
      start[d * 1000 + m] = i
    }
    s *= 10
  }
  for (i = 1; i < 256; i++) chr[i] = sprintf("%c", i)
  # The host or prefix chosen, from its hex digits (chosen 0: every host).
  chosen = substr(choice, 1, 1) == "h" ? 1 : substr(choice, 1, 1) == "p" ? 2 : 0
  only = ""
  for (i = 2; i < length(choice); i += 2)
    only = only chr[(index(HEX, substr(choice, i, 1)) - 1) * 16 + index(HEX, substr(choice, i + 1, 1)) - 1]
  ol = length(only)
}
{
  if (index($0, "\"msg\":\"handled request\"") == 0) next
  p = index($0, "\"ts\":")
  if (p == 0) next
  ts = substr($0, p + 5, 20)
  t = ts + 0
  if (t < cutoff) next
  # Fields are looked for in the order Caddy writes them, each from where
  # the one before it was found (find), since index compares at every quote
  # it meets on the way: request, host, uri, then past the headers
  # duration, with size and status in the 96 bytes after it; the host
  # first, so that a line of a host not chosen costs no more; then the
  # client_ip near the start of the request. Host and uri are looked for
  # in the 320 bytes from the field before first (the first one at or after
  # it, when it lies in them), and their values are read here as textAt
  # reads them: under gawk a function call costs as much as that work.
  rq = index($0, "\"request\":{")
  if (rq > 1) {
    q = index(substr($0, rq, 320), "\"host\":\"")
    p = q ? rq + q - 1 : find("\"host\":\"", rq)
  } else p = index($0, "\"host\":\"")
  hn = "?"
  if (p) {
    s = substr($0, p + 8, 64)
    q = index(s, "\"")
    if (q == 0) { s = substr($0, p + 8); q = index(s, "\"") }
    if (q) {
      hn = substr(s, 1, q - 1)
      if (index(hn, "\\")) hn = unescape(substr($0, p + 8))
    }
  }
  if (chosen && (chosen == 1 ? hn != only : substr(hn, 1, ol) != only)) next
  ci = 0
  q = rq ? index(substr($0, rq, 256), "\"client_ip\":\"") : 0
  if (q) {
    q += rq + 12
    s = substr($0, q, 64)
    r = index(s, "\"")
    if (r == 0) { s = substr($0, q); r = index(s, "\"") }
    ip = "?"
    if (r) {
      ip = substr(s, 1, r - 1)
      if (index(ip, "\\")) ip = unescape(substr($0, q))
    }
    ci = ip != ""
  }
  if (!ci) ip = text("\"remote_ip\":\"", 13)
  if (p > 1) {
    q = index(substr($0, p, 320), "\"uri\":\"")
    p = q ? p + q - 1 : find("\"uri\":\"", p)
  } else p = index($0, "\"uri\":\"")
  uri = "?"
  if (p) {
    s = substr($0, p + 7, 64)
    q = index(s, "\"")
    if (q == 0) { s = substr($0, p + 7); q = index(s, "\"") }
    if (q) {
      uri = substr(s, 1, q - 1)
      if (index(uri, "\\")) uri = unescape(substr($0, p + 7))
    }
  }
  if (p > 1 && (q = index(substr($0, p), "\"duration\":"))) p += q - 1
  else p = index($0, "\"duration\":")
  du = p ? substr($0, p + 11, 32) + 0 : 0
  w = p ? substr($0, p, 96) : ""
  q = index(w, "\"size\":")
  if (q) q += p - 1
  else q = index($0, "\"size\":")
  sz = q ? substr($0, q + 7, 15) + 0 : 0
  q = index(w, "\"status\":")
  if (q) q += p - 1
  else q = index($0, "\"status\":")
  st = q ? substr($0, q + 9, 5) + 0 : 0
  # The path in the escapes of the report.
  pa = uri
  if (q = index(pa, "?")) pa = substr(pa, 1, q - 1)
  if (q = index(pa, "#")) pa = substr(pa, 1, q - 1)
  if (length(pa) > 256) pa = cut(pa)
  h = int(t / bucket) * bucket
  if (h == 0) h = 0
  late = 0
  if (h == lasth) k = hk
  else if (h > lasth) { flush(); lasth = h; hk = num(h); k = hk }
  else { k = num(h); late = 1 }
  # The lines of the hour in order are counted in plain variables (c...),
  # which flush stores as the row of the hour: the same sums in the same
  # order, an array lookup less each. Late lines go to the rows at once.
  if (late) {
    if (ci) bci[k]++
    breq[k]++
    if (sz > 0) bbytes[k] += sz
    if (du > 0) bdur[k] += du
  } else {
    if (ci) cci++
    creq++
    if (sz > 0) cbytes += sz
    if (du > 0) cdur += du
  }
  # The bucket of the duration (see parser/duration_histogram.h): 0 below
  # 1 us, i when bnd[i-1] <= us < bnd[i], at most LAST (bnd[LAST] is beyond
  # every duration below 10^10 us). The start table gives the bucket of the
  # leading digits, and the bounds move it to the one the duration is in.
  # Written out here: a function call costs more than the arithmetic.
  x = du * 1000000
  if (x < 10000) {
    if (x < 100) {
      if (x < 10) li = x >= 1 ? start[int(x * 100)] : 0
      else li = start[1000 + int(x * 10)]
    } else if (x < 1000) li = start[2000 + int(x)]
    else li = start[3000 + int(x / 10)]
  } else if (x < 1000000) {
    if (x < 100000) li = start[4000 + int(x / 100)]
    else li = start[5000 + int(x / 1000)]
  } else if (x < 100000000) {
    if (x < 10000000) li = start[6000 + int(x / 10000)]
    else li = start[7000 + int(x / 100000)]
  } else if (x < 10000000000) {
    if (x < 1000000000) li = start[8000 + int(x / 1000000)]
    else li = start[9000 + int(x / 10000000)]
  } else li = x >= 10000000000 ? -LAST : 0  # NaN, where mawk reads one, as the dashboard puts it
  if (li > 0) {
    while (bnd[li] <= x) li++
    while (bnd[li - 1] > x) li--
  } else li = -li
  if (late) {
    lhosts[k SUBSEP hn]++; lips[k SUBSEP ip]++; llat[k SUBSEP li]++
    if (st >= 500) llat5[k SUBSEP li]++
    # Kept for the paths of its hour, up to a bound on memory.
    if (nlate < LATE) {
      lrec[++nlate] = pa SUBSEP st
      lline[k, ++lcount[k]] = nlate
    }
    if (st >= 500) b5[k]++
    else if (st >= 400) b4[k]++
    else if (st >= 300) b3[k]++
    else if (st >= 200) b2[k]++
  } else {
    # A name seen for the first time takes the one value ONE (gawk then
    # keeps no number of its own for it: most paths of a busy hour are seen
    # once, and a node each made the tables of the hour outgrow the cache);
    # a second sight lists it for rank.
    hosts[hn]++; dl[li]++
    if (ip in ips) { if (++ips[ip] == 2) im[++nim] = ip } else ips[ip] = ONE
    if (pa in pc) { if (++pc[pa] == 2) pm[++npm] = pa } else pc[pa] = ONE
    if (st >= 500) { c5++; dl5[li]++ }
    else if (st >= 400) c4++
    else if (st >= 300) c3++
    else if (st >= 200) c2++
  }
  if (st >= 400) {
    if (!late) { if (pa in epc) { if (++epc[pa] == 2) em[++nem] = pa } else epc[pa] = ONE }
    i = ne++ % 100
    ets[i] = ts
    est[i] = st
    erest[i] = text("\"method\":\"", 10) "\t" uri "\t" hn "\t" ip
  }
}
# Appends the rows of late lines, "hour SUBSEP name" keys, in key order.
function lateRows(cnt, out, no,   k, n, i, p, h, last) {
  n = 0
  for (k in cnt) lo[++n] = k
  heapsort(lo, n, 1)
  last = ""
  for (i = 1; i <= n; i++) {
    p = index(lo[i], SUBSEP)
    h = substr(lo[i], 1, p - 1)
    out[++no] = (h == last ? "=" : h) " " num(cnt[lo[i]]) " " substr(lo[i], p + 1)
    last = h
  }
  return no
}
# Appends the LATENCY rows of late lines, one per hour, in hour and index
# order.
function lateLatency(   k, n, i, p, h, r, last, at, g) {
  n = 0
  for (k in llat) {
    p = index(k, SUBSEP)
    lo[++n] = sprintf("%020.0f %04d", substr(k, 1, p - 1), substr(k, p + 1)) SUBSEP k
  }
  heapsort(lo, n, 1)
  last = ""
  for (i = 1; i <= n; i++) {
    k = substr(lo[i], index(lo[i], SUBSEP) + 1)
    p = index(k, SUBSEP)
    h = substr(k, 1, p - 1)
    if (h != last) {
      if (last != "") lrow[++nl] = r
      last = h; r = h; at = 0
    }
    g = substr(k, p + 1) - at
    r = r " " (g == 1 ? "" : g ":") num(llat[k]) (k in llat5 ? "/" num(llat5[k]) : "")
    at += g
  }
  if (last != "") lrow[++nl] = r
}
# The PATHS and ERRORPATHS rows of the late lines kept: their hours in
# ascending order (only the hours are sorted), each counted as an hour of
# its own from its lines in lline[hour, 1..lcount[hour]].
function lateHours(   n, j, m, h, f) {
  n = 0
  for (h in lcount) lo[++n] = h
  heapsort(lo, n, 0)
  for (m = 1; m <= n; m++) {
    h = lo[m]
    for (j = 1; j <= lcount[h]; j++) {
      split(lrec[lline[h, j]], f, SUBSEP)
      if (++pc[f[1]] == 2) pm[++npm] = f[1]
      if (f[2] >= 400 && ++epc[f[1]] == 2) em[++nem] = f[1]
    }
    pathRows(h)
  }
}
END {
  flush()
  nh = lateRows(lhosts, hrow, nh)
  ni = lateRows(lips, irow, ni)
  lateLatency()
  lateHours()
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
  print "PATHS"
  for (i = 1; i <= np; i++) print prow[i]
  print "ERRORPATHS"
  for (i = 1; i <= nq; i++) print qrow[i]
  print "ERRORS"
  for (j = ne > 100 ? ne - 100 : 0; j < ne; j++) {
    i = j % 100
    print when(ets[i], ets[i] + 0) "\t" num(int(est[i])) "\t" erest[i]
  }
}
