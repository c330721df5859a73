#!/usr/bin/env python3
"""Turns the raw outputs of bench/run.sh into the figure table.

Reads WORK/runs/<url>__c<conns>__r<round>__<server>.txt (wrk --latency),
WORK/meta.json (memory, machine, commands) and WORK/md_bench.json (Google
Benchmark), prints the tables and writes them to the results file, keeping
whatever follows the notes marker of an existing file.
"""
import glob
import json
import os
import re
import statistics
import sys

MARKER = "<!-- Notes below this line are kept by bench/run.sh. -->"

URLS = [  # key, label, goal of brisel/nginx
    ("home", "GET /", 1.0),
    ("blog", "GET /blog", 1.0),
    ("post", "GET /writing/:id (20 KB Markdown)", 1.0),
    ("digital", "GET /digital (200 × 1 MB images)", 1.0),
    ("css", "GET /api/v1/cdn/bootstrap.min.css", 0.95),
    ("image", "GET /api/v1/images/:id (1 MB)", 0.95),
    ("asset", "GET /api/v1/assets/:name (last of 1,000 × 8 KB)", 0.95),
    ("asset_first", "GET /api/v1/assets/:name (first of 1,000)", 0.95),
    ("revalidate", "GET / with a matching If-None-Match (304)", 1.0),
    ("growth1k", "GET /creative with 1,000 posts", 0.9),
    ("growth10k", "GET /blog with 10,000 posts", 0.9),
]
SIZE_GOAL = 0.9        # /digital with 1 MB images against 10 KB images
P99_FACTOR = 2.0       # brisel's p99 at 256 connections against nginx's
ASSET_GOAL = 0.9       # last of 1,000 assets against the first
WEIGHT_GOAL = 0.25     # gzip'd home page with its CSS and JS against the plain bytes
IDLE_GOAL_MIB = 8.0
PEAK_GOAL_MIB = 96.0
MD_GOAL = 1.6
HEADINGS_GOAL_MS = 250  # "well under a second"
LIGHTHOUSE_GOAL = 95    # performance score, mobile defaults, every page


def ms(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text)
    value, unit = float(m.group(1)), m.group(2)
    return value * {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}[unit]


def parse_wrk(path):
    text = open(path).read()
    run = {"rps": 0.0, "p50": None, "p99": None, "errors": 0, "requests": 0}
    m = re.search(r"Requests/sec:\s+([\d.]+)", text)
    if m:
        run["rps"] = float(m.group(1))
    for pct, key in (("50", "p50"), ("99", "p99")):
        m = re.search(rf"^\s+{pct}(?:\.000)?%\s+(\S+)", text, re.M)
        if m:
            run[key] = ms(m.group(1))
    m = re.search(r"(\d+) requests in", text)
    if m:
        run["requests"] = int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if m:
        run["errors"] += sum(int(g) for g in m.groups())
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    if m:
        run["errors"] += int(m.group(1))
    if "ABORTED" in text:
        run["aborted"] = text.strip().splitlines()[-1]
    return run


def load_runs(work):
    runs = {}
    for path in glob.glob(os.path.join(work, "runs", "*.txt")):
        key, conns, rnd, server = os.path.basename(path)[:-4].split("__")
        runs.setdefault((key, int(conns[1:])), {}).setdefault(server, {})[int(rnd[1:])] = parse_wrk(path)
    return runs


def median_ratio(a, b):
    ratios = [a[r]["rps"] / b[r]["rps"] for r in a if r in b and b[r]["rps"] > 0]
    return statistics.median(ratios) if ratios else None


def med(rounds, key):
    values = [r[key] for r in rounds.values() if r[key] is not None]
    return statistics.median(values) if values else None


def fmt(x, digits=2, unit=""):
    return "n/a" if x is None else f"{x:.{digits}f}{unit}"


def md_times(path, suffix=""):
    if not os.path.exists(path):
        return None, None
    data = json.load(open(path))
    times = {}
    for b in data.get("benchmarks", []):
        name = b["run_name"] if "run_name" in b else b["name"]
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        times.setdefault(name, []).append(b["real_time"] if b["time_unit"] == "us" else b["real_time"] / 1000.0)
    ours = times.get("BM_MdToHTML" + suffix)
    theirs = times.get("BM_md4c_html" + suffix)
    return (statistics.median(ours) if ours else None, statistics.median(theirs) if theirs else None)


def load_soak(work):
    path = os.path.join(work, "soak", "soak.json")
    return json.load(open(path)) if os.path.exists(path) else None


SOAK_GOAL = "0 errors, end/start req/s within ±20 %, RSS after warm-up flat (≤ +10 %)"


def soak_target(soak):
    """The targets row of bench/soak.sh's figures."""
    if not soak:
        return ("10-minute soak with writes", "not measured", SOAK_GOAL, False)
    t, r, e = soak["throughput"], soak["rss"], soak["errors"]
    mib = lambda kb: fmt(None if kb is None else kb / 1024.0, 1)
    name = "10-minute soak with writes" + ("" if soak["duration"] == "10m" else f" (ran {soak['duration']})")
    measured = (f"{e['total']} errors; req/s end/start {fmt(t['end_over_start'])} ({fmt(t['start_rps'], 0)} → "
                f"{fmt(t['end_rps'], 0)}, load average {fmt(t.get('start_load'), 0)} → {fmt(t.get('end_load'), 0)}), "
                f"CPU per request end/start {fmt(t.get('cpu_end_over_start'))}; "
                f"RSS {mib(r['after_warmup_kb'])} → {mib(r['end_kb'])} MiB")
    return (name, measured, SOAK_GOAL, bool(soak["met"]))


def soak_section(soak):
    """A short account of the soak: what ran, the slices, the writer."""
    t, r, e, w = soak["throughput"], soak["rss"], soak["errors"], soak.get("writer") or {}
    mib = lambda kb: fmt(None if kb is None else kb / 1024.0, 1, " MiB")
    lat = w.get("latency_ms") or {}
    lines = [f"bench/soak.sh: {soak['duration']} of wrk `-t4 -c{soak['conns']}` over {', '.join(soak['paths'])} "
             f"(each plain and with `Accept-Encoding: gzip, br`) in slices of {soak['slice_s']:g} s, while one "
             f"administrator writes {fmt(w.get('rate'))}/s through the admin interface "
             f"({', '.join(f'{k} {v}' for k, v in w.get('counts', {}).items())}); brisel on cores "
             f"{soak['cpus']['server']}, load on {soak['cpus']['load']}. Load average at the end {soak['load']}.", "",
             "| | start | end | |", "|---|---:|---:|---|",
             f"| req/s (first / last {t['first_slices']} slice(s)) | {fmt(t['start_rps'], 0)} | {fmt(t['end_rps'], 0)} | "
             f"end/start **{fmt(t['end_over_start'])}**; slices {fmt(t['min_rps'], 0)}–{fmt(t['max_rps'], 0)} |",
             f"| brisel CPU per request, µs (same slices) | {fmt(t.get('start_cpu_us_per_request'), 1)} | "
             f"{fmt(t.get('end_cpu_us_per_request'), 1)} | end/start {fmt(t.get('cpu_end_over_start'))} |",
             f"| load average of the machine (same slices) | {fmt(t.get('start_load'), 1)} | "
             f"{fmt(t.get('end_load'), 1)} | |",
             f"| VmRSS (after {soak['warmup_s']:g} s warm-up / last 30 s) | {mib(r['after_warmup_kb'])} | "
             f"{mib(r['end_kb'])} | idle {mib(r['idle_kb'])}, max after warm-up {mib(r['max_after_warmup_kb'])}, "
             f"slope {fmt(r['slope_kb_per_min'], 0)} kB/min |",
             f"| open files | {r['fds_after_warmup']} | {r['fds_end']} | threads {r['threads_end']} |",
             f"| database and its log, kB | {r.get('db_kb_after_warmup')} | {r.get('db_kb_end')} | |",
             f"| errors | | {e['total']} | readers {e['readers']}, writer {e['writer']}, server "
             f"{'stopped' if e['server_stopped'] else 'alive'}; error lines in its log {e['logged_error_lines']} |",
             f"| writer latency | | | p50 {fmt(lat.get('p50'), 1)} ms, p99 {fmt(lat.get('p99'), 1)} ms |", "",
             "req/s per slice: " + ", ".join(fmt(s["rps"], 0) for s in soak["slices"])]
    for err in w.get("first_errors", []):
        lines.append(f"- writer error: {err}")
    for note in soak.get("notes", []):
        lines.append(f"- note: {note}")
    return lines


def lighthouse_target(path):
    """The Lighthouse row, from bench/lighthouse_perf.mjs --json."""
    name = "Lighthouse performance on /, /blog, a post, /digital"
    goal = f"≥ {LIGHTHOUSE_GOAL}"
    if not os.path.exists(path):
        return (name, "not measured", goal, False)
    pages = json.load(open(path))["pages"]
    scores = {p["page"]: p["performance"] for p in pages}
    measured = ", ".join(f"{page} {score}" for page, score in scores.items())
    wanted = {"/", "/blog", "/writing/:id", "/digital"}
    ok = wanted <= scores.keys() and all(s >= LIGHTHOUSE_GOAL for s in scores.values())
    return (name, measured, goal, ok)


def main():
    work, out_path = sys.argv[1], sys.argv[2]
    meta = json.load(open(os.path.join(work, "meta.json")))
    runs = load_runs(work)
    lines = []
    targets = []
    extra = []

    lines.append("| URL | conns | brisel req/s | nginx req/s | brisel/nginx | brisel p50 / p99 ms | "
                 "nginx p50 / p99 ms | errors brisel / nginx |")
    lines.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    for key, label, goal in URLS:
        worst = None
        for conns in meta["conns"]:
            servers = runs.get((key, conns), {})
            b, n = servers.get("brisel", {}), servers.get("nginx", {})
            if not b:
                continue
            ratio = median_ratio(b, n)
            errs_b = sum(r["errors"] for r in b.values())
            errs_n = sum(r["errors"] for r in n.values())
            note = " (aborted)" if any("aborted" in r for r in b.values()) else ""
            lines.append(f"| {label} | {conns} | {fmt(med(b, 'rps'), 0)} | {fmt(med(n, 'rps'), 0)} | "
                         f"**{fmt(ratio)}**{note} | {fmt(med(b, 'p50'))} / {fmt(med(b, 'p99'))} | "
                         f"{fmt(med(n, 'p50'))} / {fmt(med(n, 'p99'))} | {errs_b} / {errs_n} |")
            if ratio is not None and (worst is None or ratio < worst[0]):
                worst = (ratio, conns)
            if conns == 256 and n:
                p99, p99n = med(b, "p99"), med(n, "p99")
                extra.append((f"p99 of {label} at 256 connections", f"{fmt(p99, 2)} ms vs nginx {fmt(p99n, 2)} ms",
                              f"≤ {P99_FACTOR:g}× nginx's",
                              p99 is not None and p99n is not None and p99 <= P99_FACTOR * p99n))
            if key == "digital" and "brisel10k" in servers:
                small = servers["brisel10k"]
                size_ratio = median_ratio(b, small)
                lines.append(f"| GET /digital (200 × 10 KB images) | {conns} | {fmt(med(small, 'rps'), 0)} | | "
                             f"1 MB / 10 KB: **{fmt(size_ratio)}** | {fmt(med(small, 'p50'))} / "
                             f"{fmt(med(small, 'p99'))} | | {sum(r['errors'] for r in small.values())} |")
                extra.append((f"/digital 1 MB vs 10 KB images, {conns} conns", fmt(size_ratio),
                                f"≥ {SIZE_GOAL} (not falling)", size_ratio is not None and size_ratio >= SIZE_GOAL))
        if worst:
            targets.append((f"{label} vs nginx (worst of {', '.join(map(str, meta['conns']))} conns)",
                            f"{worst[0]:.2f}× at {worst[1]}", f"≥ {goal}×", worst[0] >= goal))
        else:
            targets.append((f"{label} vs nginx", "not measured", f"≥ {goal}×", False))
        targets.extend(extra)
        extra.clear()

    for conns in meta["conns"]:
        last = runs.get(("asset", conns), {}).get("brisel", {})
        first = runs.get(("asset_first", conns), {}).get("brisel", {})
        ratio = median_ratio(last, first) if last and first else None
        targets.append((f"asset lookup, last of 1,000 vs first, {conns} conns", fmt(ratio), f"≥ {ASSET_GOAL}",
                        ratio is not None and ratio >= ASSET_GOAL))
    weight = meta.get("weight")
    if weight:
        share = weight["gzip"] / weight["identity"] if weight["identity"] else None
        targets.append(("gzip'd bytes of the home page with its CSS and JS vs uncompressed",
                        f"{fmt(share)} ({weight['gzip']} of {weight['identity']} bytes; brotli {weight['br']})",
                        f"≤ {WEIGHT_GOAL}", share is not None and share <= WEIGHT_GOAL))
    soak = load_soak(work)
    targets.append(soak_target(soak))
    targets.append(lighthouse_target(os.path.join(work, "lighthouse.json")))

    idle = meta.get("idle_rss_kb")
    peaks = meta.get("peak_kb", {})
    peak = max(peaks.values()) if peaks else None
    mib = lambda kb: None if kb is None else kb / 1024.0
    targets.append(("idle RSS (VmRSS before load)", fmt(mib(idle), 1, " MiB"), f"≤ {IDLE_GOAL_MIB:g} MiB",
                    idle is not None and mib(idle) <= IDLE_GOAL_MIB))
    targets.append(("peak RSS under load (VmHWM)", fmt(mib(peak), 1, " MiB"), f"≤ {PEAK_GOAL_MIB:g} MiB",
                    peak is not None and mib(peak) <= PEAK_GOAL_MIB))
    ours, theirs = md_times(os.path.join(work, "md_bench.json"))
    md_ratio = ours / theirs if ours and theirs else None
    targets.append(("MdToHTML time / md4c-html time (20 KB post)",
                    f"{fmt(md_ratio)}× ({fmt(ours, 0)} µs vs {fmt(theirs, 0)} µs)", f"≤ {MD_GOAL}×",
                    md_ratio is not None and md_ratio <= MD_GOAL))
    ours, theirs = md_times(os.path.join(work, "md_bench.json"), "_20000_headings")
    # md4c-html writes no heading ids at all, so its time is shown for
    # scale only: the goal is that ids stay linear.
    targets.append(("MdToHTML on 20,000 identical headings",
                    f"{fmt(None if ours is None else ours / 1000.0, 1)} ms (md4c-html, without ids: "
                    f"{fmt(None if theirs is None else theirs / 1000.0, 1)} ms)",
                    f"< {HEADINGS_GOAL_MS} ms", ours is not None and ours / 1000.0 < HEADINGS_GOAL_MS))

    base = []
    if meta.get("baseline"):
        base = [f"Baseline build: `{meta['baseline']}`, on the same sites, cores and rounds.", "",
                "| URL | conns | brisel/nginx | baseline/nginx | brisel/baseline | baseline p99 ms | not lower |",
                "|---|---:|---:|---:|---:|---:|:---:|"]
        lower = 0
        for key, label, _ in URLS:
            for conns in meta["conns"]:
                servers = runs.get((key, conns), {})
                b, n, old = servers.get("brisel", {}), servers.get("nginx", {}), servers.get("baseline", {})
                if not b or not old:
                    continue
                now, then, direct = median_ratio(b, n), median_ratio(old, n), median_ratio(b, old)
                ok = direct is not None and direct >= 1.0
                lower += not ok
                base.append(f"| {label} | {conns} | {fmt(now)} | {fmt(then)} | **{fmt(direct)}** | "
                            f"{fmt(med(old, 'p99'))} | {'yes' if ok else '**no**'} |")
        targets.append(("throughput against the baseline build, every URL and conns",
                        f"{lower} row(s) lower", "none lower", lower == 0))

    mem = ["| brisel memory | VmRSS / VmHWM |", "|---|---:|",
           f"| idle, before any request | {fmt(mib(idle), 1, ' MiB')} |",
           f"| idle: of which anonymous (RssAnon) | {fmt(mib(meta.get('idle_anon_kb')), 1, ' MiB')} |",
           f"| idle: proportional share (Pss, shared libraries split) | {fmt(mib(meta.get('idle_pss_kb')), 1, ' MiB')} |"]
    for key, label, _ in URLS:
        if key in peaks:
            mem.append(f"| peak while loading {label} | {fmt(mib(peaks[key]), 1, ' MiB')} |")
    for note in meta.get("notes", []):
        mem.append(f"| note | {note} |")

    tgt = ["| Target | Measured | Goal | Met |", "|---|---:|---:|:---:|"]
    for name, measured, goal, ok in targets:
        tgt.append(f"| {name} | {measured} | {goal} | {'yes' if ok else '**no**'} |")

    m = meta["machine"]
    head = [f"# Benchmark results{' (quick mode: smoke test only)' if meta['quick'] else ''}", "",
            f"Run {meta['date']} on commit `{meta['commit']}`.", "",
            f"Machine: {m['nproc']} cores, {m['cpu']}, Linux {m['kernel']}; load average at start "
            f"{m['load']}. Shared with other work, so only ratios measured in the same run are quoted.", "",
            f"Pinned: both servers on cores {meta.get('cpus', {}).get('servers', '?')}, wrk on "
            f"{meta.get('cpus', {}).get('wrk', '?')}.", "",
            "Method: wrk `-t4 -c<conns> -d" + meta["duration"] + " --latency`, "
            f"{meta['rounds']} round(s) alternating the servers; req/s and latencies are medians over the "
            "rounds, brisel/nginx is the median of the per-round ratios. nginx serves the byte-identical "
            "bodies that brisel answered, with the same Content-Type.", ""]
    commands = list(meta["commands"])
    soak_part = []
    if soak:
        soak_part = ["", "## Soak with writes", ""] + soak_section(soak)
        commands.append(f"bench/soak.sh build-bench   # SOAK_DURATION={soak['duration']}: build_site.py with 40 "
                        f"images of 64 KB and 50 assets; bench/soak.lua; bench/soak_writer.py --rate "
                        f"{soak['writes_per_s']:g}")
    body = head + ["## Throughput and latency", ""] + lines + (["", "## Against the baseline build", ""] + base if base else []) + ["", "## Memory", ""] + mem + \
        soak_part + ["", "## Targets", ""] + tgt + ["", "## Commands", "", "```sh"] + commands + ["```", ""]
    text = "\n".join(body)
    print(text)

    kept = ""
    if os.path.exists(out_path):
        old = open(out_path).read()
        if MARKER in old:
            kept = old[old.index(MARKER) + len(MARKER):]
    with open(out_path, "w") as f:
        f.write(text + "\n" + MARKER + (kept if kept else "\n"))


if __name__ == "__main__":
    main()
