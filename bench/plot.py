#!/usr/bin/python3
"""Latency against payload size from the benchmarks' JSON output, and the comparison table.

    bench/plot.py out.png fingerprint.json [peers.json]

Plots, for the bytes call at each payload size, the median of the block p50s with the range over
rounds as error bars: this project's remote call, the raw socket ping-pong of the same frame
sizes, and each peer RPC system found in the files. Prints the small call and the bytes call
at each size side by side, with how much faster the project is than each peer.
"""

import json
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

# fingerprint_bench: sendDataToHal_64KiB/remote_vs_raw/...; peer_rpc_bench: grpc/bytes_64KiB/...
BYTES_CALL = re.compile(r"^(?:(?P<peer>[a-z_]+)/bytes|sendDataToHal)_[0-9]+K?i?B/remote_vs_raw")
SMALL_CALL = re.compile(r"^(?:(?P<peer>[a-z_]+)/small|getTokenLen)/remote_vs_raw")
PROJECT = "this project (remote proxy)"
RAW = "raw socket ping-pong"
PEER_NAMES = {"grpc": "gRPC C++", "capnp": "Cap'n Proto RPC"}


def series(paths):
    found = {}  # label -> [(size, median, min, max)]; size 0 is the small call
    context = None
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for run in data["benchmarks"]:
            match = BYTES_CALL.match(run["name"]) or SMALL_CALL.match(run["name"])
            if not match or "remote_p50_us" not in run:
                continue
            size = run.get("payload_B", 0) if BYTES_CALL.match(run["name"]) else 0
            peer = match.group("peer")
            found.setdefault(PEER_NAMES.get(peer, peer) if peer else PROJECT, []).append(
                (size, run["remote_p50_us"], run["remote_p50_us_min"], run["remote_p50_us_max"]))
            if not peer:
                found.setdefault(RAW, []).append(
                    (size, run["raw_p50_us"], run["raw_p50_us_min"], run["raw_p50_us_max"]))
    return found, context


def size_label(size):
    size = int(size)
    return f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"


def print_table(found):
    sizes = sorted({p[0] for points in found.values() for p in points})
    columns = ["small call" if s == 0 else size_label(s) for s in sizes]
    print("p50 us, median of blocks [min-max over rounds]")
    print(f"{'':36}" + "".join(f"{c:>24}" for c in columns))
    medians = {label: {p[0]: p[1] for p in points} for label, points in found.items()}
    for label, points in found.items():
        cells = {p[0]: f"{p[1]:.1f} [{p[2]:.1f}-{p[3]:.1f}]" for p in points}
        print(f"{label:36}" + "".join(f"{cells.get(s, '-'):>24}" for s in sizes))
    project = medians.get(PROJECT, {})
    for label, values in medians.items():
        if label in (PROJECT, RAW):
            continue
        ratios = [f"{values[s] / project[s]:.2f}x" if s in values and s in project else "-"
                  for s in sizes]
        print(f"{label + ' / project':36}" + "".join(f"{r:>24}" for r in ratios))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    found, context = series(sys.argv[2:])
    if not found:
        sys.exit("no remote_vs_raw blocks in " + ", ".join(sys.argv[2:]))
    print_table(found)
    # The plot is over payload sizes; the small call is in the table only.
    found = {label: [p for p in points if p[0] > 0] for label, points in found.items()}
    figure, axes = plt.subplots(figsize=(8, 5))
    for label, points in found.items():
        points.sort()
        sizes = [p[0] for p in points]
        medians = [p[1] for p in points]
        below = [p[1] - p[2] for p in points]
        above = [p[3] - p[1] for p in points]
        style = "--" if label.startswith("raw") else "-"
        axes.errorbar(sizes, medians, yerr=[below, above], fmt="o" + style, capsize=3, label=label)
    axes.set_xscale("log", base=2)
    axes.set_yscale("log")
    sizes = sorted({p[0] for points in found.values() for p in points})
    axes.set_xticks(sizes, [size_label(s) for s in sizes])
    axes.yaxis.set_major_locator(matplotlib.ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
    axes.yaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
    axes.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    axes.set_xlabel("payload bytes")
    axes.set_ylabel("p50 latency per call, µs (median of blocks, range over rounds)")
    axes.set_title("Bytes call over a Unix socket, one client thread")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    when = context.get("date", "")
    cpus = context.get("num_cpus", "")
    figure.text(0.99, 0.01, f"{when}, {cpus} CPUs", ha="right", fontsize=7, alpha=0.6)
    figure.tight_layout()
    figure.savefig(sys.argv[1], dpi=110)


if __name__ == "__main__":
    main()
