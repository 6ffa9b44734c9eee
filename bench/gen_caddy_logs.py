#!/usr/bin/env python3
"""Writes a week of Caddy-style JSON access logs for the aggregation benchmark.

The logs look like what Caddy's JSON encoder writes for real traffic (request
headers, TLS on some sites, response headers), spread evenly over the last
DAYS days and cut into files the way Caddy rolls them: the newest lines in
access.log, the file before it in access.log.1, older ones gzip-compressed as
access-<UTC time>.log.gz. Each file's modification time is its last line's.

usage: gen_caddy_logs.py DIR [--mb 1000] [--days 7] [--files 8] [--seed 1]
"""
import argparse
import datetime
import gzip
import os
import random
import subprocess
import time

HOSTS = ["example.com", "www.example.com", "api.example.com", "static.example.com",
         "blog.example.com", "shop.example.com:8443"]
PATHS = ["/", "/index.html", "/assets/app.js", "/assets/app.css", "/img/logo.png",
         "/api/v1/items", "/api/v1/items/42", "/api/v1/search?q=caddy&page=2",
         "/blog/2026/12/hello-world", "/login", "/favicon.ico", "/robots.txt",
         "/wp-login.php", "/.env", "/cart?id=%C3%A9t%C3%A9", "/download/file.tar.gz"]
AGENTS = ["Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/131.0.0.0 Safari/537.36",
          "curl/7.88.1", "Go-http-client/1.1", "Googlebot/2.1 (+http://www.google.com/bot.html)",
          "Mozilla/5.0 \\\"quoted\\\" \\\\back\\\\slash"]
STATUSES = [200] * 70 + [206] * 2 + [301] * 4 + [304] * 8 + [404] * 10 + [403, 401] + [500, 502]
METHODS = ["GET"] * 12 + ["POST", "HEAD", "PUT"]


def client_pool(rng, n):
    pool = []
    for i in range(n):
        if i % 10 == 0:
            pool.append("2001:db8:%x::%x" % (rng.randrange(65536), rng.randrange(65536)))
        else:
            pool.append("%d.%d.%d.%d" % (rng.randrange(1, 224), rng.randrange(256),
                                         rng.randrange(256), rng.randrange(1, 255)))
    return pool


def make_line(rng, ts, ip):
    host = rng.choice(HOSTS)
    status = rng.choice(STATUSES)
    method = rng.choice(METHODS)
    uri = rng.choice(PATHS)
    size = 0 if status in (301, 304) else rng.randrange(20, 250000)
    tls = ""
    proto = "HTTP/1.1"
    if "example.com" in host and rng.random() < 0.6:
        proto = "HTTP/2.0"
        tls = (',"tls":{"resumed":false,"version":772,"cipher_suite":4865,"proto":"h2",'
               '"server_name":"%s"}' % host.split(":")[0])
    level = "error" if status >= 400 else "info"
    return ('{"level":"%s","ts":%.7f,"logger":"http.log.access.log0","msg":"handled request",'
            '"request":{"remote_ip":"%s","remote_port":"%d","proto":"%s","method":"%s",'
            '"host":"%s","uri":"%s","headers":{"User-Agent":["%s"],"Accept":["*/*"],'
            '"Accept-Encoding":["gzip, br"],"Accept-Language":["en-US,en;q=0.9"]}%s},'
            '"user_id":"","duration":%.9f,"size":%d,"status":%d,'
            '"resp_headers":{"Server":["Caddy"],"Content-Type":["text/html; charset=utf-8"],'
            '"Etag":["\\"tqd3yd1g\\""],"Content-Length":["%d"]}}\n'
            % (level, ts, ip, rng.randrange(1024, 65536), proto, method, host, uri,
               rng.choice(AGENTS), tls, rng.expovariate(400.0), size, status, size))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--mb", type=int, default=1000, help="total uncompressed size")
    ap.add_argument("--days", type=float, default=7)
    ap.add_argument("--files", type=int, default=8, help="number of files, live log included")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    pool = client_pool(rng, 20000)
    weights = [1.0 / (i + 1) for i in range(len(pool))]
    now = time.time()
    start = now - args.days * 86400
    avg_line = len(make_line(rng, now, pool[0]))
    total = args.mb * 1000 * 1000 // avg_line
    step = (now - start) / total
    per_file = total // args.files
    os.makedirs(args.dir, exist_ok=True)
    ips = rng.choices(pool, weights, k=total)
    zips = []
    ts = start
    for index in range(args.files):
        count = per_file if index < args.files - 1 else total - per_file * index
        newest = args.files - 1 - index  # 0 is the live log
        lines = []
        for i in range(count):
            lines.append(make_line(rng, ts, ips[index * per_file + i]))
            ts += step
        last = ts - step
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
