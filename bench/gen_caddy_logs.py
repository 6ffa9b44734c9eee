#!/usr/bin/env python3
"""Writes Caddy-style JSON access logs for the benchmarks.

The lines look like what Caddy's JSON encoder writes for real traffic: about
900 bytes each, with the request's headers (browsers' full header sets, bots'
and tools' short ones), TLS on most sites, and the response's headers. Their
values spread the way a busy host's do, so that the files compress like real
logs (about 8-10:1 with gzip, not 15:1 or more):
  - 50 sites, a few of them with most of the traffic (weights 1/rank);
  - client addresses drawn with weights 1/rank from a pool of 17,000 (one in
    ten IPv6), so a million lines hold most of the pool;
  - URIs from per-site shapes with ids, slugs, hashes and query strings;
  - user agents from browser, bot and tool families with many versions;
  - irregular times (gaps drawn at random around the average), log-normal
    durations (a median of a few milliseconds, a long tail) and sizes by kind
    of response, statuses with a realistic share of 304, 404 and 5xx.
The lines are spread over the last DAYS days and cut into files the way
Caddy rolls them: the newest lines in access.log, the file before it in
access.log.1, older ones gzip-compressed as access-<UTC time>.log.gz. Each
file's modification time is its last line's.

usage: gen_caddy_logs.py DIR [--mb 1000 | --lines N] [--days 7] [--files 8] [--seed 1]
       gen_caddy_logs.py - --lines N    (the lines on standard output, no files)
"""
import argparse
import datetime
import gzip
import math
import os
import random
import subprocess
import sys
import time

WORDS = ("alpha bravo cedar delta ember fjord grove harbor island jungle kettle lumen meadow nectar "
         "orbit prism quartz river summit timber umber violet willow xenon yonder zephyr amber basil "
         "cobalt dune echo fern glacier hollow indigo juniper koala lagoon maple nimbus opal pepper "
         "quill raven sierra tundra ultra velvet walnut yarrow zinc autumn breeze canyon drift").split()
TLDS = ["com", "net", "org", "io", "de", "fr", "co.uk", "dev", "app", "shop"]
STATUSES = ([200] * 640 + [204] * 10 + [206] * 15 + [301] * 35 + [302] * 25 + [304] * 120 +
            [400] * 8 + [401] * 12 + [403] * 15 + [404] * 95 + [405] * 2 + [429] * 5 +
            [500] * 8 + [502] * 6 + [503] * 3 + [504] * 1)
METHODS = ["GET"] * 880 + ["POST"] * 80 + ["HEAD"] * 25 + ["PUT"] * 8 + ["DELETE"] * 4 + ["OPTIONS"] * 3
LANGS = ["en-US,en;q=0.9", "de-DE,de;q=0.9,en-US;q=0.8,en;q=0.7", "fr-FR,fr;q=0.9,en;q=0.8",
         "en-GB,en;q=0.9", "es-ES,es;q=0.9", "ja,en-US;q=0.9,en;q=0.8", "pt-BR,pt;q=0.9,en;q=0.8",
         "nl-NL,nl;q=0.9,en;q=0.8", "it-IT,it;q=0.9", "pl-PL,pl;q=0.9,en;q=0.8"]
CONTENT = {"html": "text/html; charset=utf-8", "js": "text/javascript; charset=utf-8",
           "css": "text/css; charset=utf-8", "png": "image/png", "webp": "image/webp",
           "json": "application/json", "gz": "application/gzip", "txt": "text/plain; charset=utf-8",
           "ico": "image/x-icon", "woff2": "font/woff2"}


def zipf_weights(n):
    return [1.0 / (i + 1) for i in range(n)]


def make_sites(rng):
    sites = []
    names = set()
    while len(sites) < 50:
        base = "%s-%s.%s" % (rng.choice(WORDS), rng.choice(WORDS), rng.choice(TLDS))
        sub = rng.choice(["", "www.", "api.", "static.", "blog.", "shop.", "cdn.", "app."])
        host = sub + base
        if rng.random() < 0.06:
            host += ":%d" % rng.choice([8443, 8080, 4443])
        if host in names:
            continue
        names.add(host)
        kind = "api" if sub == "api." else "static" if sub in ("static.", "cdn.") else "site"
        sites.append((host, kind, rng.random() < 0.8))  # (host, kind, TLS)
    return sites


def client_pool(rng, n):
    pool = []
    for i in range(n):
        if i % 10 == 0:
            pool.append("2001:db8:%x:%x::%x" % (rng.randrange(65536), rng.randrange(65536),
                                                rng.randrange(1, 65536)))
        else:
            pool.append("%d.%d.%d.%d" % (rng.randrange(1, 224), rng.randrange(256),
                                         rng.randrange(256), rng.randrange(1, 255)))
    return pool


def agent_pool(rng):
    agents = []
    for _ in range(1200):
        r = rng.random()
        if r < 0.45:
            major = rng.randrange(110, 132)
            os_part = rng.choice(["Windows NT 10.0; Win64; x64", "Macintosh; Intel Mac OS X 10_15_7",
                                  "X11; Linux x86_64", "Linux; Android %d; Pixel %d" %
                                  (rng.randrange(10, 15), rng.randrange(5, 9))])
            agents.append(("browser", "Mozilla/5.0 (%s) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/%d.0.%d.%d %sSafari/537.36" %
                           (os_part, major, rng.randrange(5000, 6800), rng.randrange(0, 200),
                            "Mobile " if "Android" in os_part else "")))
        elif r < 0.62:
            v = rng.randrange(115, 134)
            agents.append(("browser", "Mozilla/5.0 (%s; rv:%d.0) Gecko/20100101 Firefox/%d.0" %
                           (rng.choice(["X11; Linux x86_64", "Windows NT 10.0; Win64; x64",
                                        "X11; Ubuntu; Linux x86_64"]), v, v)))
        elif r < 0.78:
            a, b = rng.randrange(15, 18), rng.randrange(0, 7)
            agents.append(("browser", "Mozilla/5.0 (iPhone; CPU iPhone OS %d_%d like Mac OS X) "
                           "AppleWebKit/605.1.15 (KHTML, like Gecko) Version/%d.%d Mobile/15E148 "
                           "Safari/604.1" % (a, b, a, b)))
        elif r < 0.9:
            agents.append(("bot", rng.choice([
                "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
                "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
                "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
                "Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)",
                "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)"])))
        else:
            agents.append(("tool", rng.choice([
                "curl/%d.%d.%d" % (7 + rng.randrange(2), rng.randrange(90), rng.randrange(5)),
                "Go-http-client/%d.1" % rng.randrange(1, 3),
                "python-requests/2.%d.%d" % (rng.randrange(25, 33), rng.randrange(4)),
                "Wget/1.21.%d" % rng.randrange(5),
                "okhttp/4.%d.%d" % (rng.randrange(9, 13), rng.randrange(3)),
                "Mozilla/5.0 \\\"quoted\\\" \\\\back\\\\slash"])))
    return agents


def slug(rng, words=3):
    return "-".join(rng.choice(WORDS) for _ in range(words))


def make_uri(rng, kind):
    r = rng.random()
    if kind == "api":
        if r < 0.5:
            return ("/api/v%d/%s/%d" % (rng.randrange(1, 3), rng.choice(["items", "users", "orders", "carts"]),
                                        rng.randrange(1, 2000000)), "json")
        if r < 0.8:
            return ("/api/v1/search?q=%s&page=%d&limit=%d" % (slug(rng, rng.randrange(1, 3)).replace("-", "+"),
                                                               rng.randrange(1, 40), rng.choice([10, 20, 50])),
                    "json")
        return ("/api/v2/events?since=%d&cursor=%016x" % (rng.randrange(1700000000, 1800000000),
                                                          rng.getrandbits(64)), "json")
    if kind == "static" or r < 0.35:
        ext = rng.choice(["js", "css", "png", "webp", "woff2", "js", "png"])
        return ("/assets/%s.%08x.%s" % (rng.choice(WORDS), rng.getrandbits(32), ext), ext)
    if r < 0.6:
        return ("/blog/%d/%02d/%s" % (rng.randrange(2015, 2027), rng.randrange(1, 13), slug(rng)), "html")
    if r < 0.75:
        return ("/product/%d?ref=%s&utm_source=%s" % (rng.randrange(1, 90000), rng.choice(WORDS),
                                                     rng.choice(["news", "mail", "social", "ads"])), "html")
    if r < 0.85:
        return (rng.choice(["/", "/index.html", "/about", "/contact", "/login", "/cart", "/favicon.ico",
                            "/robots.txt", "/sitemap.xml"]), "html")
    if r < 0.92:
        return (rng.choice(["/wp-login.php", "/.env", "/xmlrpc.php", "/.git/config", "/admin/config.php",
                            "/cgi-bin/luci", "/cart?id=%C3%A9t%C3%A9"]), "html")
    return ("/download/%s-%d.%d.%d.tar.gz" % (rng.choice(WORDS), rng.randrange(1, 9), rng.randrange(30),
                                              rng.randrange(10)), "gz")


def make_size(rng, ext, status):
    if status in (204, 304) or status in (301, 302):
        return 0
    if status >= 400:
        return rng.randrange(0, 2000)
    mean = {"html": 9.5, "js": 10.8, "css": 9.8, "png": 10.5, "webp": 10.0, "json": 7.5, "gz": 15.0,
            "woff2": 10.3}.get(ext, 8.0)
    return int(rng.lognormvariate(mean, 1.1))


def make_line(rng, ts, ip, site, agent):
    host, kind, tls_on = site
    agent_kind, ua = agent
    status = rng.choice(STATUSES)
    method = rng.choice(METHODS)
    uri, ext = make_uri(rng, kind)
    size = make_size(rng, ext, status)
    # A median of about 3 ms, a tail to seconds; proxied APIs are slower.
    duration = rng.lognormvariate(math.log(0.003 if kind != "api" else 0.02), 1.3)
    bare_host = host.split(":")[0]
    h2 = tls_on and agent_kind == "browser" and rng.random() < 0.85
    proto = "HTTP/2.0" if h2 else ("HTTP/1.1" if rng.random() < 0.95 else "HTTP/3.0")
    headers = ['"User-Agent":["%s"]' % ua]
    if agent_kind == "browser":
        headers.append('"Accept":["%s"]' % ("text/html,application/xhtml+xml,application/xml;q=0.9,"
                                            "image/avif,image/webp,*/*;q=0.8" if ext == "html" else "*/*"))
        headers.append('"Accept-Language":["%s"]' % rng.choice(LANGS))
        headers.append('"Accept-Encoding":["gzip, deflate, br, zstd"]')
        if rng.random() < 0.5:
            headers.append('"Referer":["https://%s/%s"]' % (bare_host, slug(rng, rng.randrange(1, 3))))
        if rng.random() < 0.5:
            headers.append('"Cookie":["REDACTED"]')
        headers.append('"Sec-Fetch-Mode":["%s"]' % ("navigate" if ext == "html" else "no-cors"))
        if rng.random() < 0.5:
            headers.append('"Sec-Fetch-Site":["%s"]' % rng.choice(["same-origin", "none", "cross-site"]))
        if status == 304:
            headers.append('"If-None-Match":["\\"%08x\\""]' % rng.getrandbits(32))
    else:
        headers.append('"Accept":["*/*"]')
        if agent_kind == "bot":
            headers.append('"Accept-Encoding":["gzip"]')
    if method in ("POST", "PUT"):
        headers.append('"Content-Type":["application/json"]')
        headers.append('"Content-Length":["%d"]' % rng.randrange(2, 4000))
    tls = ""
    if tls_on:
        tls = (',"tls":{"resumed":%s,"version":%d,"cipher_suite":%d,"proto":"%s","server_name":"%s"}'
               % ("true" if rng.random() < 0.3 else "false", rng.choice([772, 772, 771]),
                  rng.choice([4865, 4866, 4867, 49199]), "h2" if h2 else "http/1.1", bare_host))
    resp = ['"Server":["Caddy"]', '"Alt-Svc":["h3=\\":443\\"; ma=2592000"]']
    if status not in (204, 304, 301, 302):
        resp.append('"Content-Type":["%s"]' % CONTENT.get(ext, "text/plain; charset=utf-8"))
    if status in (301, 302):
        resp.append('"Location":["https://%s/%s"]' % (bare_host, slug(rng, 2)))
    if status < 300 and ext not in ("json", "html"):
        resp.append('"Etag":["\\"%s%x\\""]' % (format(rng.getrandbits(28), "07x"), rng.randrange(16)))
        resp.append('"Last-Modified":["%s"]' % time.strftime("%a, %d %b %Y %H:%M:%S GMT",
                                                              time.gmtime(ts - rng.randrange(86400 * 400))))
    if size:
        resp.append('"Content-Length":["%d"]' % size)
    level = "error" if status >= 500 else "info"
    return ('{"level":"%s","ts":%.7f,"logger":"http.log.access.log%d","msg":"handled request",'
            '"request":{"remote_ip":"%s","remote_port":"%d","client_ip":"%s","proto":"%s","method":"%s",'
            '"host":"%s","uri":"%s","headers":{%s}%s},'
            '"bytes_read":%d,"user_id":"","duration":%.9f,"size":%d,"status":%d,'
            '"resp_headers":{%s}}\n'
            % (level, ts, rng.randrange(3), ip, rng.randrange(1024, 65536), ip, proto, method, host, uri,
               ",".join(headers), tls, rng.randrange(0, 4000) if method in ("POST", "PUT") else 0,
               duration, size, status, ",".join(resp)))


class Source:
    """Draws lines one after another, times rising with random gaps."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.sites = make_sites(self.rng)
        self.site_weights = zipf_weights(len(self.sites))
        self.pool = client_pool(self.rng, 17000)
        self.pool_weights = zipf_weights(len(self.pool))
        self.agents = agent_pool(self.rng)
        self.agent_weights = zipf_weights(len(self.agents))

    def lines(self, count, step):
        """count lines from self.ts on, self.ts left after the last."""
        rng = self.rng
        ips = rng.choices(self.pool, self.pool_weights, k=count)
        sites = rng.choices(self.sites, self.site_weights, k=count)
        agents = rng.choices(self.agents, self.agent_weights, k=count)
        for i in range(count):
            yield make_line(rng, self.ts, ips[i], sites[i], agents[i])
            self.last = self.ts
            self.ts += rng.expovariate(1.0 / step)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir", help="where the files go; - writes the lines to standard output")
    ap.add_argument("--mb", type=int, default=1000, help="total uncompressed size")
    ap.add_argument("--lines", type=int, default=0, help="total lines, instead of --mb")
    ap.add_argument("--days", type=float, default=7)
    ap.add_argument("--files", type=int, default=8, help="number of files, live log included")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    source = Source(args.seed)
    now = time.time()
    start = now - args.days * 86400
    if args.lines > 0:
        total = args.lines
    else:
        probe = Source(args.seed + 1000)
        probe.ts = now
        sample = list(probe.lines(2000, 1.0))
        total = args.mb * 1000 * 1000 * len(sample) // sum(len(l) for l in sample)
    step = (now - start) / total
    source.ts = start
    if args.dir == "-":
        out = sys.stdout
        for line in source.lines(total, step):
            out.write(line)
        return
    per_file = total // args.files
    os.makedirs(args.dir, exist_ok=True)
    zips = []
    for index in range(args.files):
        count = per_file if index < args.files - 1 else total - per_file * index
        newest = args.files - 1 - index  # 0 is the live log
        lines = list(source.lines(count, step))
        last = source.last
        if newest == 0:
            name = "access.log"
        elif newest == 1:
            name = "access.log.1"
        else:
            stamp = datetime.datetime.fromtimestamp(last, datetime.timezone.utc)
            name = "access-%s.log" % stamp.strftime("%Y-%m-%dT%H-%M-%S.%f")[:-3]
        path = os.path.join(args.dir, name)
        with open(path, "w") as out:
            out.writelines(lines)
        if newest >= 2:
            zips.append((subprocess.Popen(["gzip", "-f", path]), path + ".gz", last))
        else:
            os.utime(path, (last, last))
    for proc, path, last in zips:
        proc.wait()
        os.utime(path, (last, last))


if __name__ == "__main__":
    main()
