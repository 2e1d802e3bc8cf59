#!/usr/bin/python3
"""Latency against payload size from fingerprint_bench's JSON output, and the comparison table.

    bench/plot.py out.png fingerprint.json

For the bytes call at each payload size, one panel per mode (processors halting, kept awake):
the median of the block p50s with the range over rounds as error bars, for every side of the
rotation (this project, the raw socket, the shared-memory floor, each peer found). Prints the
small call and the bytes call at each size side by side, with each side's p50 over the
project's taken per round (median [min-max]).
"""

import json
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

CALL = re.compile(r"^(?:sendDataToHal_[0-9]+K?i?B|getTokenLen)/across_processes")
LABELS = {
    "project": "this project (remote proxy)",
    "raw": "raw socket ping-pong",
    "shm": "shared-memory floor",
    "raw_linger": "raw socket, lingering echo",
    "grpc": "gRPC C++",
    "capnp": "Cap'n Proto RPC",
}
MODES = ("halting", "awake")


def series(path):
    """{mode: {side: [(size, median, min, max, over_project)]}}; size 0 is the small call."""
    with open(path) as f:
        data = json.load(f)
    found = {}
    for run in data["benchmarks"]:
        if not CALL.match(run["name"]):
            continue
        size = run.get("payload_B", 0)
        for key in run:
            match = re.match(r"^([a-z_]+?)_(halting|awake)_p50_us$", key)
            if not match:
                continue
            side, mode = match.groups()
            over = run.get(f"{side}_{mode}_over_project_p50")
            over = (over, run.get(f"{side}_{mode}_over_project_p50_min"),
                    run.get(f"{side}_{mode}_over_project_p50_max")) if over else None
            found.setdefault(mode, {}).setdefault(side, []).append(
                (size, run[key], run[key + "_min"], run[key + "_max"], over))
    return found, data.get("context", {})


def size_label(size):
    size = int(size)
    return f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} B"


def print_table(found):
    for mode in MODES:
        if mode not in found:
            continue
        sides = found[mode]
        sizes = sorted({p[0] for points in sides.values() for p in points})
        columns = ["small call" if s == 0 else size_label(s) for s in sizes]
        print(f"\nprocessors {mode}: p50 us, median of blocks [min-max over rounds]")
        print(f"{'':30}" + "".join(f"{c:>26}" for c in columns))
        for side, points in sides.items():
            cells = {p[0]: f"{p[1]:.1f} [{p[2]:.1f}-{p[3]:.1f}]" for p in points}
            print(f"{LABELS.get(side, side):30}" + "".join(f"{cells.get(s, '-'):>26}"
                                                            for s in sizes))
        for side, points in sides.items():
            cells = {p[0]: f"{p[4][0]:.2f} [{p[4][1]:.2f}-{p[4][2]:.2f}]" for p in points if p[4]}
            if cells:
                print(f"{side + ' / project':30}" + "".join(f"{cells.get(s, '-'):>26}"
                                                             for s in sizes))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    found, context = series(sys.argv[2])
    if not found:
        sys.exit("no across_processes rotations in " + sys.argv[2])
    print_table(found)
    modes = [m for m in MODES if m in found]
    figure, panels = plt.subplots(1, len(modes), figsize=(7 * len(modes), 5), squeeze=False,
                                  sharey=True)
    for axes, mode in zip(panels[0], modes):
        for side, points in found[mode].items():
            points = sorted(p for p in points if p[0] > 0)  # the small call is in the table only
            if not points:
                continue
            sizes = [p[0] for p in points]
            medians = [p[1] for p in points]
            below = [p[1] - p[2] for p in points]
            above = [p[3] - p[1] for p in points]
            style = "--" if side in ("raw", "shm", "raw_linger") else "-"
            axes.errorbar(sizes, medians, yerr=[below, above], fmt="o" + style, capsize=3,
                          label=LABELS.get(side, side))
        axes.set_xscale("log", base=2)
        axes.set_yscale("log")
        sizes = sorted({p[0] for points in found[mode].values() for p in points if p[0] > 0})
        axes.set_xticks(sizes, [size_label(s) for s in sizes])
        axes.yaxis.set_major_locator(matplotlib.ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
        axes.yaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
        axes.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        axes.set_xlabel("payload bytes")
        axes.set_title(f"processors {mode} when idle")
        axes.grid(True, which="both", alpha=0.3)
        axes.legend(fontsize=8)
    panels[0][0].set_ylabel("p50 latency per call, µs (median of blocks, range over rounds)")
    figure.suptitle("Bytes call over a Unix socket, one client thread, one run")
    when = context.get("date", "")
    cpus = context.get("num_cpus", "")
    figure.text(0.99, 0.01, f"{when}, {cpus} CPUs", ha="right", fontsize=7, alpha=0.6)
    figure.tight_layout()
    figure.savefig(sys.argv[1], dpi=110)


if __name__ == "__main__":
    main()
