#!/usr/bin/env python3
"""Packing side by side with peers: zebpack make against compress -b16, gzip -6 and zstd -3.

Makes one member of the format's largest size (30,081,023 bytes) of each data set, packs it
with each method of ours and with each peer found, and prints the packed sizes, the medians of
the wall times, and the load average of the machine before and after, since a shared machine
moves the times. With --baseline BUILD_DIR, an older zebpack is timed in the same run, turn
about with ours.

    python3 bench/pack_peers.py [--runs 5] [--build DIR] [--baseline DIR] [--sets ...]

Installs nothing; names the peers it cannot find (Debian packages ncompress, gzip, zstd).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 30081023
DATA_SETS = ["text", "binary", "runs", "mixed"]
METHODS = ["best", "crunched", "squashed", "recycled"]
PEERS = [("compress -b16", ["compress", "-b16", "-c"]), ("gzip -6", ["gzip", "-6", "-c"]),
         ("zstd -3", ["zstd", "-3", "-c", "-q"])]


def timed(command, out_path):
    with open(out_path, "wb") as out:
        start = time.monotonic()
        subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - start


def load():
    return "%.1f" % os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--baseline", help="build directory of an older zebpack to time too")
    parser.add_argument("--sets", default=",".join(DATA_SETS))
    parser.add_argument("--methods", default=",".join(METHODS))
    args = parser.parse_args()

    subprocess.run(["cmake", "--build", args.build, "--parallel", "6", "--target", "zebpack"],
                   check=True, stdout=subprocess.DEVNULL)
    make_data = os.path.join(ROOT, "build", "ci", "bench", "zeb_make_bench_data")
    if not os.path.exists(make_data):
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build", "ci"), "--target",
                        "zeb_make_bench_data"], check=True, stdout=subprocess.DEVNULL)
    tools = [("ours", os.path.join(args.build, "zebpack"))]
    if args.baseline:
        tools.append(("before", os.path.join(args.baseline, "zebpack")))
    peers = [(name, command) for name, command in PEERS if shutil.which(command[0])]
    for name, command in PEERS:
        if not shutil.which(command[0]):
            print("not found:", command[0])

    rows = []
    with tempfile.TemporaryDirectory() as work:
        for data_set in [s for s in args.sets.split(",") if s]:
            data = os.path.join(work, data_set + ".dat")
            subprocess.run([make_data, data_set, str(SIZE), data], check=True)
            commands = []
            for method in [m for m in args.methods.split(",") if m]:
                for tool, zebpack in tools:
                    out = os.path.join(work, "%s-%s.arc" % (tool, method))
                    commands.append(("%s -m %s" % (tool, method), out,
                                     [zebpack, "archive", "-q", "-f", "-m", method, out, data]))
            for name, command in peers:
                out = os.path.join(work, name.split()[0] + ".out")
                commands.append((name, out, command + [data]))
            times = {name: [] for name, _, _ in commands}
            load_before = load()
            # Turn about, so that a change of load falls on all alike.
            for _ in range(args.runs):
                for name, out, command in commands:
                    if command[0].endswith("zebpack"):
                        times[name].append(timed(command, os.devnull))
                    else:
                        times[name].append(timed(command, out))
            for name, out, command in commands:
                rows.append((data_set, name, os.path.getsize(out),
                             statistics.median(times[name])))
            rows.append((data_set, "load average %s -> %s" % (load_before, load()), 0, 0))

    print("%-8s %-26s %12s %8s" % ("set", "packer", "bytes", "seconds"))
    for data_set, name, size, seconds in rows:
        if size == 0:
            print("%-8s %s" % (data_set, name))
        else:
            print("%-8s %-26s %12s %8.2f" % (data_set, name, "{:,}".format(size), seconds))


if __name__ == "__main__":
    main()
