#!/usr/bin/env python3
"""Turns the raw outputs of bench/soak.sh into its figures.

Reads WORK/slices/NNN.txt (wrk --latency, one per slice, the first line
"# start SECONDS"), WORK/writer.json (bench/soak_writer.py) and WORK/rss.txt
("seconds VmRSS RssAnon threads fds database" per line, kB), writes WORK/soak.json
and prints a short table.

Throughput: the mean req/s of the first slices against the last ones (a
quarter of the slices each, at least one); beside it brisel's CPU time per
request, which other work on a shared machine disturbs less. RSS: the median of the samples in
the RSS_WINDOW seconds after the warm-up against the median of the last
RSS_WINDOW seconds. The target: no error of any kind (readers, writer, a
stopped server), end/start throughput within ±20 %, and RSS at the end no
more than 10 % over RSS after the warm-up.
"""
import argparse
import glob
import json
import os
import statistics
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report import parse_wrk  # noqa: E402

THROUGHPUT_BAND = 0.20
RSS_GROWTH = 0.10
RSS_WINDOW = 30.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--duration", required=True)
    ap.add_argument("--slice", type=float, required=True)
    ap.add_argument("--warmup", type=float, required=True)
    ap.add_argument("--conns", type=int, required=True)
    ap.add_argument("--rate", type=float, required=True)
    ap.add_argument("--idle-kb", type=int, default=0)
    ap.add_argument("--final-kb", type=int, default=0)
    ap.add_argument("--alive", type=int, default=1)
    ap.add_argument("--logged-errors", type=int, default=0)
    ap.add_argument("--commit", default="unknown")
    ap.add_argument("--clock-ticks", type=float, default=100.0)
    ap.add_argument("--server-cpus", default="?")
    ap.add_argument("--wrk-cpus", default="?")
    ap.add_argument("--paths", default="")
    a = ap.parse_args()
    work = a.work

    slices = []
    for path in sorted(glob.glob(os.path.join(work, "slices", "*.txt"))):
        run = parse_wrk(path)
        marks = {}  # "# start T cpu TICKS load L" and "# end T cpu TICKS"
        for line in open(path):
            f = line.split()
            if len(f) >= 4 and f[0] == "#" and f[1] in ("start", "end"):
                marks[f[1]] = dict(zip(f[3::2], f[4::2])) | {"t": f[2]}
        run["start"] = float(marks["start"]["t"]) if "start" in marks else None
        run["load"] = float(marks["start"]["load"]) if "load" in marks.get("start", {}) else None
        run["cpu_us_per_request"] = None
        if "start" in marks and "end" in marks and run["requests"]:
            ticks = float(marks["end"]["cpu"]) - float(marks["start"]["cpu"])
            run["cpu_us_per_request"] = ticks / a.clock_ticks * 1e6 / run["requests"]
        slices.append(run)
    k = max(1, len(slices) // 4)
    mean_of = lambda runs, key: (statistics.mean(r[key] for r in runs)
                                 if runs and all(r[key] is not None for r in runs) else None)
    start_rps, end_rps = mean_of(slices[:k], "rps"), mean_of(slices[-k:], "rps")
    ratio = end_rps / start_rps if start_rps else None
    start_cpu, end_cpu = mean_of(slices[:k], "cpu_us_per_request"), mean_of(slices[-k:], "cpu_us_per_request")
    start_load, end_load = mean_of(slices[:k], "load"), mean_of(slices[-k:], "load")
    reader_errors = sum(s["errors"] for s in slices)

    writer_path = os.path.join(work, "writer.json")
    writer = json.load(open(writer_path)) if os.path.exists(writer_path) else None

    samples = []
    rss_path = os.path.join(work, "rss.txt")
    if os.path.exists(rss_path):
        for line in open(rss_path):
            f = line.split()
            if len(f) == 6 and all(x.replace(".", "", 1).isdigit() for x in f):
                samples.append({"t": float(f[0]), "rss_kb": int(f[1]), "anon_kb": int(f[2]),
                                "threads": int(f[3]), "fds": int(f[4]), "db_kb": int(f[5])})
    samples = [s for s in samples if s["rss_kb"] > 0]
    end_t = samples[-1]["t"] if samples else 0.0
    after = [s["rss_kb"] for s in samples if a.warmup <= s["t"] < a.warmup + RSS_WINDOW]
    last = [s["rss_kb"] for s in samples if s["t"] > end_t - RSS_WINDOW and s["t"] >= a.warmup]
    rss_warm = statistics.median(after) if after else None
    rss_end = statistics.median(last) if last else None
    late = [s for s in samples if s["t"] >= a.warmup]
    rss_max = max((s["rss_kb"] for s in late), default=None)
    slope = None  # kB per minute after the warm-up, least squares
    if len(late) >= 3:
        ts = [s["t"] for s in late]
        ys = [s["rss_kb"] for s in late]
        mt, my = statistics.mean(ts), statistics.mean(ys)
        den = sum((t - mt) ** 2 for t in ts)
        slope = 60.0 * sum((t - mt) * (y - my) for t, y in zip(ts, ys)) / den if den else None

    notes = []
    notes_path = os.path.join(work, "notes.txt")
    if os.path.exists(notes_path):
        notes = [l.strip() for l in open(notes_path) if l.strip()]
    writer_errors = writer["errors"] if writer else None
    errors = reader_errors + (writer_errors or 0) + (0 if a.alive else 1) + (0 if writer else 1)
    throughput_ok = ratio is not None and abs(ratio - 1.0) <= THROUGHPUT_BAND
    rss_ok = rss_warm is not None and rss_end is not None and rss_end <= rss_warm * (1 + RSS_GROWTH)
    result = {
        "duration": a.duration, "slice_s": a.slice, "warmup_s": a.warmup, "conns": a.conns,
        "writes_per_s": a.rate, "commit": a.commit, "cpus": {"server": a.server_cpus, "load": a.wrk_cpus},
        "paths": a.paths.split(), "load": " ".join(f"{x:.1f}" for x in os.getloadavg()),
        "slices": [{"start": s["start"], "rps": s["rps"], "requests": s["requests"], "errors": s["errors"],
                    "p50_ms": s["p50"], "p99_ms": s["p99"], "cpu_us_per_request": s["cpu_us_per_request"],
                    "load": s["load"]} for s in slices],
        "throughput": {"first_slices": k, "start_rps": start_rps, "end_rps": end_rps, "end_over_start": ratio,
                       "min_rps": min((s["rps"] for s in slices), default=None),
                       "max_rps": max((s["rps"] for s in slices), default=None), "ok": throughput_ok,
                       "start_cpu_us_per_request": start_cpu, "end_cpu_us_per_request": end_cpu,
                       "cpu_end_over_start": end_cpu / start_cpu if start_cpu and end_cpu else None,
                       "start_load": start_load, "end_load": end_load},
        "rss": {"idle_kb": a.idle_kb, "after_warmup_kb": rss_warm, "end_kb": rss_end, "max_after_warmup_kb": rss_max,
                "final_kb": a.final_kb, "slope_kb_per_min": slope, "ok": rss_ok,
                "threads_end": samples[-1]["threads"] if samples else None,
                "fds_after_warmup": next((s["fds"] for s in samples if s["t"] >= a.warmup), None),
                "fds_end": samples[-1]["fds"] if samples else None,
                "db_kb_after_warmup": next((s["db_kb"] for s in samples if s["t"] >= a.warmup), None),
                "db_kb_end": samples[-1]["db_kb"] if samples else None},
        "errors": {"total": errors, "readers": reader_errors, "writer": writer_errors,
                   "server_stopped": not a.alive, "logged_error_lines": a.logged_errors},
        "writer": writer, "notes": notes,
        "met": errors == 0 and throughput_ok and rss_ok,
    }
    json.dump(result, open(os.path.join(work, "soak.json"), "w"), indent=1)

    mib = lambda kb: "n/a" if kb is None else f"{kb / 1024.0:.1f} MiB"
    f = lambda x, d=0: "n/a" if x is None else f"{x:.{d}f}"
    print(f"soak: {a.duration}, {len(slices)} slice(s) of {a.slice:g} s, {a.conns} readers, "
          f"{f(writer and writer['rate'], 2)} writes/s; load average {result['load']}")
    print("| slice | start s | load | req/s | p50 / p99 ms | brisel CPU µs/request | errors |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for i, s in enumerate(slices, 1):
        print(f"| {i} | {f(s['start'], 1)} | {f(s['load'], 1)} | {f(s['rps'])} | {f(s['p50'], 2)} / {f(s['p99'], 2)} | "
              f"{f(s['cpu_us_per_request'], 1)} | {s['errors']} |")
    print(f"throughput: first {k} slice(s) {f(start_rps)} req/s, last {k} {f(end_rps)} req/s, "
          f"end/start {f(ratio, 2)} ({'within' if throughput_ok else 'outside'} ±{THROUGHPUT_BAND:.0%}); "
          f"brisel CPU per request {f(start_cpu, 1)} → {f(end_cpu, 1)} µs; load average {f(start_load, 1)} → {f(end_load, 1)}")
    print(f"RSS: idle {mib(a.idle_kb)}, after warm-up {mib(rss_warm)}, end {mib(rss_end)}, "
          f"max after warm-up {mib(rss_max)}, slope {f(slope)} kB/min ({'flat' if rss_ok else 'growing'})")
    print(f"open files {result['rss']['fds_after_warmup']} → {result['rss']['fds_end']}, database with its log "
          f"{result['rss']['db_kb_after_warmup']} → {result['rss']['db_kb_end']} kB")
    if writer:
        print(f"writer: {writer['writes']} writes {writer['counts']}, {writer['errors']} error(s), "
              f"latency p50 {f(writer['latency_ms']['p50'], 1)} ms, p99 {f(writer['latency_ms']['p99'], 1)} ms")
        for e in writer["first_errors"]:
            print(f"  writer error: {e}")
    print(f"errors: {errors} (readers {reader_errors}, writer {writer_errors}, server "
          f"{'alive' if a.alive else 'STOPPED'}); error lines in brisel's log: {a.logged_errors}")
    for n in notes:
        print(f"note: {n}")
    print(f"target {'met' if result['met'] else 'NOT met'}")


if __name__ == "__main__":
    main()
