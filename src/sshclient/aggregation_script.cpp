#include "sshclient/aggregation_script.h"

#include "core/shell_quote.h"
#include "core/utf8.h"

namespace brenvik::sshclient {

// Notes on the program, for all three awks it meets on hosts (mawk 1.3.4 is
// Debian's default, gawk, busybox):
// - every integer goes out through "%.0f": mawk's "%d" stops at 2147483647
//   and its print writes large integers in exponent form;
// - hour keys are made with sprintf once per hour change, never by letting
//   awk turn a number into a subscript;
// - an error's time is printed from the log's own text when that is plain
//   decimal (exact, fraction included), else rebuilt without exponent;
// - no regex intervals ({n}); mawk never matches them;
// - BUCKETS ascend by hour, HOSTS go by count then name, and IPS ties go to
//   the smaller address, so the output does not depend on awk's table order;
// - the last 100 errors are kept in a ring and formatted at the end;
// - a text value is looked for in the next 64 bytes first, and only past
//   them when it is longer, so most lines copy no more than that.
const std::string_view kAggregationAwkProgram = R"AWK(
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
)AWK";

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the character at text[i], 1 for a byte that starts no valid
// character (so a stray byte still counts as one).
std::size_t characterLength(std::string_view text, std::size_t i) {
  const UTF8Char c = decodeUTF8(text, i);
  return c.status == UTF8Status::kValid ? c.length : 1;
}

std::string fileKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (isAsciiAlnum(c)) {
      key += path[i];
      ++i;
    } else {
      key += '_';
      i += characterLength(path, i);
    }
  }
  return key;
}

}  // namespace

std::string escapeFindPattern(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

AggregationPaths deriveAggregationPaths(std::string_view logPath, int days) {
  AggregationPaths p;
  const auto slash = logPath.rfind('/');
  if (slash == std::string_view::npos) {
    p.directory = "/";
    p.baseName = std::string(logPath);
  } else {
    p.directory = slash == 0 ? std::string("/") : std::string(logPath.substr(0, slash));
    p.baseName = std::string(logPath.substr(slash + 1));
  }
  const auto dot = p.baseName.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    p.stem = p.baseName;
  } else {
    p.stem = p.baseName.substr(0, dot);
    p.extension = p.baseName.substr(dot);
  }
  p.key = fileKey(logPath);
  p.cachePath = "/tmp/brenvik_" + p.key + ".cache";
  p.markerPath = "/tmp/brenvik_" + p.key + ".marker";
  p.lookBackDays = static_cast<std::int64_t>(days) + 1;
  return p;
}

// Every value from the log path reaches the shell as one single-quoted
// word, pattern characters escaped for find; file names are read with
// "IFS= read -r" and handed to commands after "--" or through "<", so no
// name is taken for an option or an awk assignment.
std::string buildAggregationScript(std::string_view logPath, int days, std::string_view awk) {
  const AggregationPaths p = deriveAggregationPaths(logPath, days);
  const std::string base = escapeFindPattern(p.baseName);
  const std::string stem = escapeFindPattern(p.stem);
  const std::string ext = escapeFindPattern(p.extension);
  const std::string names = "-name " + shellQuote(base) + " -o -name " + shellQuote(base + ".*") +
                            " -o -name " + shellQuote(stem + "-*" + ext) + " -o -name " +
                            shellQuote(stem + "-*" + ext + ".gz");

  std::string s;
  s.reserve(kAggregationAwkProgram.size() + 4096);
  s += "set -e\n";
  s += "find /tmp -maxdepth 1 -name 'brenvik_*' -mtime +8 -delete 2>/dev/null || true\n";
  // One report per run; LC_ALL=C gives every awk byte semantics (and gawk
  // its fast path).
  s += "brenvik_agg() { LC_ALL=C ";
  s += awk;
  s += " -v cutoff=0 -v bucket=3600 '";
  s += kAggregationAwkProgram;
  s += "'; }\n";
  s += "find " + shellQuote(p.directory) + " \\( " + names + " \\) -type f -mtime -" +
       std::to_string(p.lookBackDays) + " 2>/dev/null | sort | while IFS= read -r f; do\n";
  s += "  if [ \"$f\" = " + shellQuote(logPath) + " ]; then\n";
  s += "    cache=" + shellQuote(p.cachePath) + "\n";
  s += "    marker=" + shellQuote(p.markerPath) + "\n";
  // The live log's cache covers exactly the first N lines (head -n), so a
  // line written while the cache is built, or still half-written, is
  // counted once, by a later run's tail. Cache and marker are written to
  // temporary files and renamed, the marker last: it commits the pair, and
  // a cache whose marker could not follow is removed. The marker is read
  // as data; a count that is not plain decimal (shell arithmetic would read
  // a leading zero as octal) makes the cache unusable.
  s += R"SH(    inode=$(stat -c %i -- "$f" 2>/dev/null) || inode=0
    lines=$(wc -l 2>/dev/null < "$f") || lines=0
    case $inode in ''|*[!0-9]*) inode=0 ;; esac
    case $lines in ''|*[!0-9]*) lines=0 ;; esac
    reuse=
    if [ -s "$cache" ] && [ -s "$marker" ]; then
      old_inode= old_lines=
      read -r old_inode old_lines rest < "$marker" || true
      case $old_lines in
        ''|*[!0-9]*|0?*) ;;
        *) if [ "$old_inode" = "$inode" ] && [ "$lines" -ge "$old_lines" ]; then reuse=1; fi ;;
      esac
    fi
    if [ -n "$reuse" ]; then
      cat -- "$cache"
      if [ "$lines" -gt "$old_lines" ]; then
        tail -n +$((old_lines + 1)) 2>/dev/null < "$f" | brenvik_agg
      fi
    else
      tmp=$(mktemp /tmp/brenvik.XXXXXX 2>/dev/null) || tmp=/tmp/brenvik_tmp.$$
      mtmp=$(mktemp /tmp/brenvik.XXXXXX 2>/dev/null) || mtmp=/tmp/brenvik_tmp.$$.marker
      if head -n "$lines" 2>/dev/null < "$f" | brenvik_agg > "$tmp" &&
        printf '%s %s\n' "$inode" "$lines" > "$mtmp" && mv -f -- "$tmp" "$cache" 2>/dev/null; then
        if mv -f -- "$mtmp" "$marker" 2>/dev/null; then
          cat -- "$cache"
        else
          rm -f -- "$cache" "$mtmp"
          exit 1
        fi
      else
        rm -f -- "$tmp" "$mtmp"
        exit 1
      fi
    fi
  else
    key=$(printf '%s' "$f" | tr -c 'A-Za-z0-9' '_')
    cache="/tmp/brenvik_${key}.cache"
    if [ -s "$cache" ] && [ "$cache" -nt "$f" ]; then
      cat -- "$cache"
    else
      tmp=$(mktemp /tmp/brenvik.XXXXXX 2>/dev/null) || tmp=/tmp/brenvik_tmp.$$
      ok=
      case $f in
        *.gz) if zcat 2>/dev/null < "$f" | brenvik_agg > "$tmp"; then ok=1; fi ;;
        *) if brenvik_agg 2>/dev/null < "$f" > "$tmp"; then ok=1; fi ;;
      esac
      if [ -n "$ok" ] && mv -f -- "$tmp" "$cache" 2>/dev/null && cat -- "$cache"; then
        :
      else
        cat -- "$tmp" 2>/dev/null || true
        rm -f -- "$tmp"
      fi
    fi
  fi
done
)SH";
  return s;
}

}  // namespace brenvik::sshclient
