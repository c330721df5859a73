#!/usr/bin/env python3
"""Writes N posts of about 11 KB of Markdown each straight into a brisel
database (its tables made by brisel at start-up), as another program
would: ids, samples and creation times as brisel makes them, from a fixed
seed. Usage: bigsite_posts.py DB COUNT [CATEGORY]"""
import random
import sqlite3
import sys
import uuid

WORDS = ("small site home server page garden notes winter light paper river stone machine "
         "kernel socket answer cache listing reader writer morning evening letter").split()


def paragraph(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words)) + "."


def body(rng, i):
    parts = [f"Post number {i} opens with a plain paragraph about *the* [site](/blog) and its " +
             paragraph(rng, 30)]
    while sum(len(p) for p in parts) < 11 * 1024:
        kind = rng.randrange(6)
        if kind == 0:
            parts.append("## " + paragraph(rng, 4))
        elif kind == 1:
            parts.append("\n".join("- " + paragraph(rng, 8) for _ in range(4)))
        elif kind == 2:
            parts.append("```\n" + "\n".join(paragraph(rng, 6) for _ in range(3)) + "\n```")
        else:
            parts.append(paragraph(rng, 60))
    return "\n\n".join(parts) + "\n"


def sample(text):
    # brisel's rule: the first 256 characters and " ..." when the body goes on.
    return text if len(text) <= 256 else text[:256] + " ..."


def main():
    db = sqlite3.connect(sys.argv[1])
    count = int(sys.argv[2])
    category = sys.argv[3] if len(sys.argv) > 3 else "blog"
    rng = random.Random(25)
    rows = []
    for i in range(count):
        text = body(rng, i)
        created = f"2024-{1 + i % 12:02d}-{1 + i % 28:02d} 10:{i % 60:02d}:00 +0000 UTC"
        rows.append((str(uuid.UUID(int=rng.getrandbits(128), version=4)), f"Big site post {i}", created, text,
                     category, sample(text)))
    db.executemany("INSERT INTO posts (id, title, created, body, category, sample) VALUES (?, ?, ?, ?, ?, ?)",
                   rows)
    db.commit()


if __name__ == "__main__":
    main()
