#!/usr/bin/env python3
"""Furnishes an empty brisel through its HTTP interface with a fixed site.

Logs in with JSON, adds 5 navigation-bar icons, 6 menu links, the menu icon
and 50 assets of 50 KB, a home-page post and the long blog post, and
uploads the gallery pictures as multipart forms. Every byte is drawn from
fixed seeds, so two runs build the same site (identifiers aside).

Prints one JSON object: the blog post's identifier, the names of the
first and the last asset added, and the identifier of the first picture.
"""
import argparse
import base64
import http.client
import json
import random
import re
import struct
import sys
import zlib


def png(rgb, size=64):
    row = b"\x00" + bytes(rgb + (255,)) * size
    raw = row * size

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def picture_png(seed, width, height):
    """A decodable RGB PNG drawn from `seed`: a colour wash with noise in
    every byte, so that it compresses about as little as a photograph."""
    rng = random.Random(seed)
    tint = [rng.randrange(256) for _ in range(3)]
    rows = []
    for y in range(height):
        # One lookup table per row turns random bytes into this row's shade;
        # bytes.translate keeps the work in C.
        shade = [(tint[c] * (height - y) + 255 * y // 3) // height for c in range(3)]
        table = bytes(min(255, shade[0] + (b & 3) * 9) for b in range(256))
        rows.append(b"\x00" + rng.randbytes(3 * width).translate(table))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 1)) +
            chunk(b"IEND", b""))


def fixed_bytes(seed, size, head=b""):
    return head + random.Random(seed).randbytes(size - len(head))


class Site:
    def __init__(self, host, port):
        self.host, self.port = host, port
        self.cookie = None

    def request(self, method, path, body=None, content_type=None, want=200):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=60)
        headers = {}
        if content_type:
            headers["Content-Type"] = content_type
        if self.cookie:
            headers["Cookie"] = "X-Server-Auth=" + self.cookie
        conn.request(method, path, body=body, headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        if resp.status != want:
            sys.exit(f"build_site: {method} {path} answered {resp.status}: {data[:300]!r}")
        return resp, data

    def post_json(self, path, obj):
        return self.request("POST", path, json.dumps(obj).encode(), "application/json")

    def login(self, user, password):
        resp, _ = self.post_json("/login", {"username": user, "password": password})
        for name, value in resp.getheaders():
            m = re.match(r"X-Server-Auth=([^;]*)", value) if name.lower() == "set-cookie" else None
            if m:
                self.cookie = m.group(1)
                return
        sys.exit("build_site: the login set no X-Server-Auth cookie")

    def upload(self, data, title, desc, filename, content_type="image/jpeg"):
        boundary = "----brisel-bench-boundary-7e3f1a"
        parts = []
        for name, value in (("title", title), ("description", desc)):
            parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                         f"{value}\r\n".encode())
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{filename}"\r\n'
                     f"Content-Type: {content_type}\r\n\r\n".encode() + data + b"\r\n")
        parts.append(f"--{boundary}--\r\n".encode())
        self.request("POST", "/admin/images/upload", b"".join(parts),
                     f"multipart/form-data; boundary={boundary}")


HOME_BODY = """Hello, and welcome to my corner of the web.

I write about the machines I run at home, the books I read and the pictures I make.
The blog has the long technical notes; "creative" has the shorter pieces; the gallery
has the pictures.

Nothing here tracks you. There are no ads, no comments and no newsletter.
If you want to say hello, the envelope in the bar above opens your mail program.
"""

NAVBAR = [("nav-home.png", "/", (66, 133, 244)), ("nav-blog.png", "/blog", (52, 168, 83)),
          ("nav-creative.png", "/creative", (251, 188, 5)), ("nav-art.png", "/digital", (234, 67, 53)),
          ("nav-mail.png", "mailto:me@example.org", (120, 120, 120))]
MENU = [("/blog", "Blog"), ("/creative", "Creative"), ("/digital", "Digital art"), ("/", "Home"),
        ("/login", "Login"), ("/admin/posts/all", "Posts")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--post", required=True, help="the long Markdown post")
    ap.add_argument("--menu-png", required=True)
    ap.add_argument("--images", type=int, default=200)
    ap.add_argument("--image-size", type=int, default=1 << 20)
    ap.add_argument("--pictures", choices=("bytes", "png"), default="bytes",
                    help="bytes: --image-size bytes behind a JPEG header (no thumbnail); "
                         "png: decodable 1600x1067 PNGs, so the gallery shows thumbnails")
    ap.add_argument("--assets", type=int, default=1000)
    ap.add_argument("--asset-size", type=int, default=8 * 1024)
    args = ap.parse_args()

    site = Site("127.0.0.1", args.port)
    site.login(args.user, args.password)
    b64 = lambda b: base64.b64encode(b).decode()

    for link, redirect, rgb in NAVBAR:
        site.post_json("/admin/navbar", {"png": b64(png(rgb)), "link": link, "redirect": redirect})
    for link, text in MENU:
        site.post_json("/admin/menu", {"link": link, "text": text})
    with open(args.menu_png, "rb") as f:
        site.post_json("/admin/asset", {"Name": "menu.png", "Data": b64(f.read())})
    last_asset = ""
    for i in range(1, args.assets + 1):
        last_asset = f"bench-asset-{i:04d}.png"
        data = fixed_bytes(1000 + i, args.asset_size, png((i % 256, i // 256, 128), 8))
        site.post_json("/admin/asset", {"Name": last_asset, "Data": b64(data)})

    site.post_json("/admin/posts", {"title": "Welcome", "created": "2024-01-02 10:00:00 +0000 UTC",
                                    "body": HOME_BODY, "category": "homepage"})
    with open(args.post, encoding="utf-8") as f:
        long_post = f.read()
    site.post_json("/admin/posts", {"title": "Running a small site at home",
                                    "created": "2024-03-05 14:07:09 +0000 UTC",
                                    "body": long_post, "category": "blog"})
    _, listing = site.request("GET", "/blog")
    ids = re.findall(rb"/writing/([0-9a-f-]{36})", listing)
    if len(set(ids)) != 1:
        sys.exit(f"build_site: expected one post in /blog, found {len(set(ids))}")

    jpeg_head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
    for i in range(1, args.images + 1):
        title, desc = f"Picture {i:03d}", f"Study number {i} in the autumn series"
        if args.pictures == "png":
            site.upload(picture_png(i, 1600, 1067), title, desc, f"picture-{i:03d}.png", "image/png")
        else:
            site.upload(fixed_bytes(i, args.image_size, jpeg_head), title, desc, f"picture-{i:03d}.jpg")

    _, gallery = site.request("GET", "/digital")
    pictures = re.findall(rb"/api/v1/images/([0-9a-f-]{36})", gallery)
    if not pictures:
        sys.exit("build_site: the gallery shows no picture")
    print(json.dumps({"post_id": ids[0].decode(), "first_asset": "bench-asset-0001.png",
                      "last_asset": last_asset, "image_id": pictures[0].decode()}))


if __name__ == "__main__":
    main()
