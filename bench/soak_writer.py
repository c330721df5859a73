#!/usr/bin/env python3
"""The writing side of bench/soak.sh: an administrator at work while the
readers load the public pages.

Logs in with JSON and, at a steady rate, changes the site through the admin
interface with the session cookie:
  - most writes update one post (PATCH /admin/posts, JSON) and then read
    that post's page to check that the new text is served at once;
  - every 5th write creates a post (POST /admin/posts, JSON), alternately in
    the blog and in creative, and deletes the oldest of its own (DELETE
    /admin/posts/ID): it makes --keep-posts of them before it starts (then
    makes the --ready file), so the listings keep the same size throughout;
  - every 20th adds a menu item (a urlencoded form) and the next menu write
    removes it again (JSON);
  - every 60th adds a small asset (JSON, base64), the only lasting growth:
    one per 20 s at 3 writes/s.
Every answer is checked: a socket error, a status other than 2xx/3xx, a
missing confirmation or a stale page counts as an error. A session the
server no longer knows is renewed and counted apart.

Writes JSON to --out: counts per kind of write, errors (the first 20 in
full), the writes' latencies, the site's own posts at the end.
"""
import argparse
import base64
import http.client
import json
import re
import statistics
import struct
import sys
import time
import zlib
from urllib.parse import urlencode


def png(rgb, size=8):
    row = b"\x00" + bytes(rgb + (255,)) * size

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(row * size, 9)) +
            chunk(b"IEND", b""))


class Failure(Exception):
    pass


class Admin:
    """One keep-alive connection with the session cookie; reconnects after
    a socket error (which is counted by the caller)."""

    def __init__(self, port, user, password):
        self.port, self.user, self.password = port, user, password
        self.conn = None
        self.cookie = None
        self.renewed = 0

    def _send(self, method, path, body, content_type):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {}
        if content_type:
            headers["Content-Type"] = content_type
        if self.cookie:
            headers["Cookie"] = "X-Server-Auth=" + self.cookie
        try:
            self.conn.request(method, path, body=body, headers=headers)
            resp = self.conn.getresponse()
            data = resp.read()
        except (OSError, http.client.HTTPException) as e:
            self.conn.close()
            self.conn = None
            raise Failure(f"{method} {path}: socket error: {e!r}")
        if resp.getheader("Connection", "").lower() == "close":
            self.conn.close()
            self.conn = None
        return resp, data

    def login(self):
        self.cookie = None
        resp, data = self._send("POST", "/login",
                                json.dumps({"username": self.user, "password": self.password}).encode(),
                                "application/json")
        for name, value in resp.getheaders():
            m = re.match(r"X-Server-Auth=([^;]+)", value) if name.lower() == "set-cookie" else None
            if m:
                self.cookie = m.group(1)
                return
        raise Failure(f"POST /login: {resp.status}, no session cookie: {data[:200]!r}")

    def request(self, method, path, body=None, content_type=None, expect=None):
        """Returns the body; raises Failure for a bad answer."""
        resp, data = self._send(method, path, body, content_type)
        if path.startswith("/admin") and self._refused(resp):
            # The session ended (it lives 20 minutes): log in again.
            self.renewed += 1
            self.login()
            resp, data = self._send(method, path, body, content_type)
        if not 200 <= resp.status < 400:
            raise Failure(f"{method} {path}: {resp.status}: {data[:200]!r}")
        if expect is not None and expect not in data:
            raise Failure(f"{method} {path}: {resp.status} without {expect!r}: {data[:200]!r}")
        return data

    @staticmethod
    def _refused(resp):
        return resp.status in (302, 303, 307) and (resp.getheader("Location") or "").startswith("/login")

    def json(self, method, path, obj, expect=None):
        return self.request(method, path, json.dumps(obj).encode(), "application/json", expect)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--duration", type=float, required=True, help="seconds")
    ap.add_argument("--rate", type=float, default=3.0, help="writes per second")
    ap.add_argument("--keep-posts", type=int, default=10)
    ap.add_argument("--out", required=True)
    ap.add_argument("--ready", help="a file made once the site has its size and the writes begin")
    args = ap.parse_args()

    admin = Admin(args.port, args.user, args.password)
    admin.login()
    ok = b"Update Successful!"

    # The post that most writes update.
    admin.json("POST", "/admin/posts", {"title": "Soak post 0", "created": "2024-06-01 09:00:00 +0000 UTC",
                                        "body": "The post the soak updates.", "category": "blog"}, ok)
    def find_ids():
        listing = admin.request("GET", "/admin/posts/all")
        found = {}
        for ident, n in re.findall(rb'hx-get="/admin/options/([0-9a-f-]{36})"[^>]*>Soak post (\d+)<', listing):
            found[int(n)] = ident.decode()
        return found

    def create(n):
        category = "blog" if n % 2 else "creative"
        admin.json("POST", "/admin/posts", {"title": f"Soak post {n}", "created": "2024-06-01 09:00:00 +0000 UTC",
                                            "body": f"Post {n} of the soak.\n\n" + "Some words. " * 40,
                                            "category": category}, ok)

    # The site starts at the size it keeps: its own posts are made before
    # the readers start.
    created = 0
    while created < args.keep_posts:
        created += 1
        create(created)
    ids = find_ids()
    if sorted(ids) != list(range(created + 1)):
        sys.exit("soak_writer: the posts it made are not all in /admin/posts/all")
    target = ids.pop(0)
    own = ids  # number -> id of the posts it keeps; the lowest number is the oldest
    if args.ready:
        open(args.ready, "w").close()

    counts = {"update": 0, "create": 0, "delete": 0, "menu_add": 0, "menu_remove": 0, "asset": 0}
    errors, latencies = [], []
    error_count = 0
    menu_pending = None
    start = time.monotonic()
    i = 0
    while True:
        due = start + i / args.rate
        now = time.monotonic()
        if due - start >= args.duration:
            break
        if due > now:
            time.sleep(due - now)
        i += 1
        began = time.monotonic()
        try:
            if i % 60 == 0:
                name = f"soak-asset-{i:06d}.png"
                admin.json("POST", "/admin/asset", {"Name": name, "Data": base64.b64encode(png((i % 256, 80, 160))).decode()})
                counts["asset"] += 1
                got = admin.request("GET", "/api/v1/assets/" + name)
                if not got.startswith(b"\x89PNG"):
                    raise Failure(f"GET /api/v1/assets/{name}: not the PNG just added")
            elif i % 20 == 0 or (menu_pending and i % 20 == 10):
                if menu_pending:
                    admin.json("POST", "/admin/menu/remove", {"link": "/blog", "text": menu_pending},
                               b"menu item removed.")
                    counts["menu_remove"] += 1
                    menu_pending = None
                else:
                    text = f"Soak link {i}"
                    admin.request("POST", "/admin/menu", urlencode({"MenuLink": "/blog", "LinkText": text}).encode(),
                                  "application/x-www-form-urlencoded", b"menu item added.")
                    counts["menu_add"] += 1
                    menu_pending = text
            elif i % 5 == 0:
                created += 1
                create(created)
                counts["create"] += 1
                own = {n: ident for n, ident in find_ids().items() if n != 0}
                if created not in own:
                    raise Failure(f"Soak post {created} is not in /admin/posts/all after its creation")
                while len(own) > args.keep_posts:
                    oldest = min(own)
                    admin.request("DELETE", "/admin/posts/" + own.pop(oldest), expect=b"Delete Successful!")
                    counts["delete"] += 1
            else:
                marker = f"revision {i}"
                admin.json("PATCH", "/admin/posts", {"id": target, "title": "Soak post 0",
                                                     "body": f"The post the soak updates, {marker}.",
                                                     "category": "blog"}, ok)
                counts["update"] += 1
                page = admin.request("GET", "/writing/" + target)
                if marker.encode() not in page:
                    raise Failure(f"GET /writing/{target}: the page does not show {marker!r} after the update")
        except Failure as e:
            error_count += 1
            if len(errors) < 20:
                errors.append(f"{time.monotonic() - start:.1f}s: {e}")
        latencies.append((time.monotonic() - began) * 1000.0)

    elapsed = time.monotonic() - start
    lat = sorted(latencies)
    pct = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))] if lat else None
    result = {
        "writes": sum(counts.values()), "counts": counts, "seconds": round(elapsed, 1),
        "rate": round(sum(counts.values()) / elapsed, 2) if elapsed else 0,
        "errors": error_count, "first_errors": errors, "sessions_renewed": admin.renewed,
        "latency_ms": {"p50": pct(0.5), "p99": pct(0.99), "max": lat[-1] if lat else None,
                       "mean": statistics.mean(lat) if lat else None},
    }
    json.dump(result, open(args.out, "w"), indent=1)
    print(f"soak_writer: {result['writes']} writes, {error_count} errors", file=sys.stderr)


if __name__ == "__main__":
    main()
