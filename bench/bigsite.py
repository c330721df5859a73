#!/usr/bin/env python3
"""A big site that writes: brisel with 10, 1,000 and 10,000 posts of about
11 KB Markdown, its server pinned to two cores, the load on others.

Prints (and, with --results, writes) two tables, every figure of one run
side by side:
- growth: for each size, every URL's bytes, its first answer after start-up,
  after a write, and the CPU time per request of kept answers;
- write under load (10,000 posts): /blog readers alone, then with one
  writer creating a post a second; an unrelated small answer's latency in
  both phases; and the targets (first /blog after a write, the directory,
  resident memory after a pass over every URL against the cache budgets).

Usage: bench/bigsite.py BUILD_DIR [--server-cpus 0,1] [--load-cpus 2-5]
       [--seconds 10] [--results FILE]
Ratios are what count: the machine may be shared.
"""
import argparse
import http.client
import json
import multiprocessing as mp
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
USER, PASSWORD = "admin", "bench-password-25"
CACHE_BUDGET_MIB = 32 + 16  # ANSWER_CACHE_BYTES and MEDIA_CACHE_BYTES defaults
ADMIN_BUDGET_MIB = 8        # the admin's private cache (the directory)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    def __init__(self, binary, directory, cpus):
        self.dir, self.port = directory, free_port()
        os.makedirs(os.path.join(directory, "images"), exist_ok=True)
        with open(os.path.join(directory, ".env"), "w") as f:
            f.write(f"IMAGE_STORE='{directory}/images'\nHOST_ADDR=127.0.0.1\nHOST_PORT={self.port}\n"
                    f"SSL_MODE=OFF\nCHAIN='{directory}/c.pem'\nKEY='{directory}/k.pem'\n"
                    f"USERNAME={USER}\nPASSWORD={PASSWORD}\nTRUSTED_PROXIES=127.0.0.1\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("USERNAME", "PASSWORD", "IMAGE_STORE", "HOST_PORT", "HOST_ADDR", "SSL_MODE",
                            "CHAIN", "KEY", "WEB_ROOT", "TRUSTED_PROXIES", "SITE_URL", "ANSWER_CACHE_BYTES")}
        self.proc = subprocess.Popen(["taskset", "-c", cpus, binary, "-embed", "-env", ".env"], cwd=directory,
                                     env=env, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(directory, "stderr.log"), "a"))
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    sys.exit("brisel stopped during start-up")
                time.sleep(0.05)
        sys.exit("brisel did not listen")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def cpu_seconds(self):
        # Every thread's time on a CPU, in nanoseconds: finer than the
        # clock ticks of /proc/PID/stat.
        total = 0
        for tid in os.listdir(f"/proc/{self.proc.pid}/task"):
            try:
                with open(f"/proc/{self.proc.pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
        return total / 1e9

    def status_kib(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0


class Client:
    def __init__(self, port, cookie=None):
        self.port, self.cookie = port, cookie
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

    def request(self, method, path, body=None, headers=None):
        h = dict(headers or {})
        if self.cookie:
            h["Cookie"] = "X-Server-Auth=" + self.cookie
        if body is not None:
            h["Content-Type"] = "application/json"
        for attempt in range(2):
            try:
                start = time.perf_counter()
                self.conn.request(method, path, body=body, headers=h)
                resp = self.conn.getresponse()
                data = resp.read()
                return resp, data, time.perf_counter() - start
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
                if attempt:
                    raise

    def login(self):
        resp, _, _ = self.request("POST", "/login", json.dumps({"username": USER, "password": PASSWORD}))
        m = re.search(r"X-Server-Auth=([^;]*)", resp.getheader("Set-Cookie") or "")
        if not m:
            sys.exit("bench: the login set no cookie")
        self.cookie = m.group(1)

    def create(self, n):
        post = {"title": f"Written under load {n}", "created": "2024-06-01 10:00:00 +0000 UTC",
                "body": "A short post written while readers read.\n\n" + "word " * 200, "category": "blog"}
        resp, data, _ = self.request("POST", "/admin/posts", json.dumps(post))
        if resp.status != 200:
            sys.exit(f"bench: create answered {resp.status}: {data[:200]!r}")


def make_site(binary, directory, posts, cpus):
    s = Server(binary, directory, cpus)  # makes the tables
    s.stop()
    if posts:
        subprocess.run([sys.executable, os.path.join(HERE, "bigsite_posts.py"),
                        os.path.join(directory, "sqlite.db"), str(posts)], check=True)


ACCEPT = {"Accept-Encoding": "gzip, br"}


def urls(client):
    _, listing, _ = client.request("GET", "/blog")
    ids = re.findall(rb"/writing/([0-9a-f-]{36})", listing)
    post = "/writing/" + ids[0].decode() if ids else None
    out = ["/", "/blog", "/creative", "/digital", "/feed.xml", "/sitemap.xml", "/robots.txt", "/admin/posts/all"]
    if post:
        out.insert(4, post)
    return out


def growth_rows(binary, work, sizes, cpus, warm):
    rows = []
    for n in sizes:
        d = os.path.join(work, f"site-{n}")
        make_site(binary, d, n, cpus)
        s = Server(binary, d, cpus)
        c = Client(s.port)
        c.login()
        us = urls(Client(s.port, c.cookie))
        s.stop()
        s = Server(binary, d, cpus)  # fresh: every first answer is a build
        c = Client(s.port, c.cookie)
        c.login()
        for u in us:
            resp, data, first = c.request("GET", u, headers=ACCEPT)
            _, plain, _ = c.request("GET", u)
            c.create(0)
            _, _, after_write = c.request("GET", u, headers=ACCEPT)
            before = s.cpu_seconds()
            t0 = time.perf_counter()
            time.sleep(0.5)  # large answers get their coded forms meanwhile
            for _ in range(warm):
                _, data, _ = c.request("GET", u, headers=ACCEPT)
            wall = time.perf_counter() - t0
            cpu = (s.cpu_seconds() - before) / warm
            rows.append((n, re.sub(r"/writing/.*", "/writing/:id", u), resp.status, len(plain), len(data),
                         first * 1e3, after_write * 1e3, cpu * 1e6, wall / warm * 1e3))
        rows.append((n, "RSS after the pass (MiB)", "", s.status_kib("VmRSS") / 1024, s.status_kib("VmHWM") / 1024,
                     "", "", "", ""))
        s.stop()
    return rows


def reader(port, path, seconds, queue, headers):
    c = Client(port)
    lat = []
    end = time.time() + seconds
    while time.time() < end:
        _, _, t = c.request("GET", path, headers=headers)
        lat.append(t)
    queue.put(("reader", lat))


def prober(port, path, seconds, queue):
    c = Client(port)
    lat = []
    end = time.time() + seconds
    while time.time() < end:
        _, _, t = c.request("GET", path)
        lat.append(t)
        time.sleep(0.005)
    queue.put(("prober", lat))


def writer(port, cookie, seconds, queue):
    c = Client(port, cookie)
    n, end = 0, time.time() + seconds
    while time.time() < end:
        t = time.time()
        n += 1
        c.create(n)
        time.sleep(max(0.0, 1.0 - (time.time() - t)))
    queue.put(("writer", n))


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


def load_phase(port, cookie, seconds, readers, with_writer, load_cpus):
    q = mp.Queue()
    procs = [mp.Process(target=reader, args=(port, "/blog", seconds, q, {})) for _ in range(readers)]
    probe = mp.Process(target=prober, args=(port, "/robots.txt", seconds, q))
    procs.append(probe)
    if with_writer:
        procs.append(mp.Process(target=writer, args=(port, cookie, seconds, q)))
    for p in procs:
        p.start()
        subprocess.run(["taskset", "-pc", load_cpus, str(p.pid)], stdout=subprocess.DEVNULL)
    results = [q.get() for _ in procs]
    for p in procs:
        p.join()
    probe_lat = [t for kind, r in results if kind == "prober" for t in r]
    blog = [t for kind, r in results if kind == "reader" for t in r]
    writes = sum(r for kind, r in results if kind == "writer")
    return {"blog_rps": len(blog) / seconds, "blog_p50": pct(blog, 0.5) * 1e3, "blog_p99": pct(blog, 0.99) * 1e3,
            "small_p50": pct(probe_lat, 0.5) * 1e3, "small_p99": pct(probe_lat, 0.99) * 1e3,
            "small_max": max(probe_lat) * 1e3, "writes": writes}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--server-cpus", default="0,1")
    ap.add_argument("--load-cpus", default="2-5")
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--readers", type=int, default=8)
    ap.add_argument("--sizes", default="10,1000,10000")
    ap.add_argument("--warm", type=int, default=50)
    ap.add_argument("--results")
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "brisel"))
    work = tempfile.mkdtemp(prefix="bigsite-")
    os.sched_setaffinity(0, {int(c) for part in args.load_cpus.split(",")
                             for c in (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))})
    out = []
    try:
        sizes = [int(x) for x in args.sizes.split(",")]
        out.append(f"Run {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} by `bench/bigsite.py`: brisel on "
                   f"cores {args.server_cpus}, load on {args.load_cpus}; posts of about 11 KB Markdown; "
                   f"load average {' '.join(f'{x:.1f}' for x in os.getloadavg())}.\n")
        out.append("| posts | URL | status | bytes | bytes (gzip, br) | first after start-up ms | "
                   "first after a write ms | CPU µs / kept request | wall ms / kept request |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        for r in growth_rows(binary, work, sizes, args.server_cpus, args.warm):
            out.append("| " + " | ".join(f"{v:.1f}" if isinstance(v, float) else str(v) for v in r) + " |")
        print("\n".join(out), flush=True)

        big = os.path.join(work, f"site-{sizes[-1]}")
        s = Server(binary, big, args.server_cpus)
        c = Client(s.port)
        c.login()
        for u in urls(Client(s.port, c.cookie)):
            c.request("GET", u, headers=ACCEPT)
        firsts, dirs = [], []
        for i in range(5):
            c.create(100 + i)
            _, _, t = c.request("GET", "/blog", headers=ACCEPT)
            firsts.append(t * 1e3)
            _, _, t = c.request("GET", "/admin/posts/all")
            dirs.append(t * 1e3)
            time.sleep(0.5)
        dir_warm = statistics.median(c.request("GET", "/admin/posts/all")[2] * 1e3 for _ in range(20))
        for u in urls(Client(s.port, c.cookie)):
            c.request("GET", u)
            c.request("GET", u, headers=ACCEPT)
        rss = s.status_kib("VmRSS") / 1024
        alone = load_phase(s.port, c.cookie, args.seconds, args.readers, False, args.load_cpus)
        loaded = load_phase(s.port, c.cookie, args.seconds, args.readers, True, args.load_cpus)
        s.stop()
        t = ["", f"Write under load ({sizes[-1]:,} posts, {args.readers} /blog readers, "
                 f"{args.seconds} s each phase, /robots.txt probed every 5 ms):", "",
             "| phase | /blog req/s | /blog p50 ms | /blog p99 ms | /robots.txt p50 ms | p99 ms | max ms | writes |",
             "|---|---|---|---|---|---|---|---|"]
        for name, ph in (("readers alone", alone), ("readers + a write a second", loaded)):
            t.append(f"| {name} | {ph['blog_rps']:.0f} | {ph['blog_p50']:.1f} | {ph['blog_p99']:.1f} | "
                     f"{ph['small_p50']:.2f} | {ph['small_p99']:.2f} | {ph['small_max']:.1f} | {ph['writes']} |")
        ratio = loaded["blog_rps"] / alone["blog_rps"] if alone["blog_rps"] else float("nan")
        budget = CACHE_BUDGET_MIB + ADMIN_BUDGET_MIB + 64
        t += ["", "| target | measured | goal | met |", "|---|---|---|---|",
              f"| first /blog after a write (median of 5) | {statistics.median(firsts):.0f} ms "
              f"({', '.join(f'{x:.0f}' for x in firsts)}) | ≤ 50 ms | {'yes' if statistics.median(firsts) <= 50 else '**no**'} |",
              f"| /robots.txt p99 with the writer and readers | {loaded['small_p99']:.2f} ms | ≤ 10 ms | "
              f"{'yes' if loaded['small_p99'] <= 10 else '**no**'} |",
              f"| /blog throughput with the writer ÷ without | {ratio:.2f} | ≥ 0.8 | {'yes' if ratio >= 0.8 else '**no**'} |",
              f"| directory alone, first after a write (median of 5) | {statistics.median(dirs):.1f} ms; kept: "
              f"{dir_warm:.1f} ms | ≤ 20 ms | {'yes' if statistics.median(dirs) <= 20 else '**no**'} |",
              f"| RSS after a pass over every URL | {rss:.0f} MiB | ≤ {budget} MiB (budgets {CACHE_BUDGET_MIB}"
              f" + {ADMIN_BUDGET_MIB} + 64) | {'yes' if rss <= budget else '**no**'} |"]
        print("\n".join(t), flush=True)
        out += t
        if args.results:
            with open(args.results, "w") as f:
                f.write("\n".join(out) + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
