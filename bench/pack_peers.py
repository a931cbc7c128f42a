#!/usr/bin/env python3
"""Packing side by side with peers: zebpack make against compress -b16, gzip -6 and zstd -3.

Makes one member of each data set: the synthetic ones at the format's largest size (30,081,023
bytes), the real-file ones (real-text, real-programs: this machine's documentation and programs,
the same bytes as bench/compare_peers.py's, --real-size bytes). Packs it with each method of ours
(`zebpack make`, the self-extractor) and with each peer found, and prints the packed sizes, the
medians of the wall times and of the processor times (user and system of the child, all its
threads), and the load average of the machine before and after, since a shared machine moves the
times. With --baseline BUILD_DIR, an older zebpack is timed in the same run, turn about with ours.

    python3 bench/pack_peers.py [--runs 5] [--build DIR] [--baseline DIR] [--sets ...]

Installs nothing; names the peers it cannot find (Debian packages ncompress, gzip, zstd).
"""
import argparse
import os
import sys
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 30081023
DATA_SETS = ["text", "binary", "runs", "mixed", "real-text", "real-programs"]
METHODS = ["best", "crunched", "squashed", "recycled"]
PEERS = [("compress -b16", ["compress", "-b16", "-c"]), ("gzip -6", ["gzip", "-6", "-c"]),
         ("zstd -3", ["zstd", "-3", "-c", "-q"])]


def timed(command, out_path):
    """Runs `command`; gives its wall time and its processor time (user and system), seconds."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise RuntimeError("%s failed with status %d" % (command[0], process.returncode))
        return wall, usage.ru_utime + usage.ru_stime


def make_set(make_data, data_set, path, real_size):
    if data_set.startswith("real-"):
        sys.path.insert(0, os.path.join(ROOT, "bench"))
        from compare_peers import real_data
        with open(path, "wb") as out:
            out.write(real_data(data_set, real_size))
    else:
        subprocess.run([make_data, data_set, str(SIZE), path], check=True)


def load():
    return "%.1f" % os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--baseline", help="build directory of an older zebpack to time too")
    parser.add_argument("--sets", default=",".join(DATA_SETS))
    parser.add_argument("--methods", default=",".join(METHODS))
    parser.add_argument("--real-size", type=int, default=16_000_000,
                        help="bytes of each real-file set (as bench/compare_peers.py's)")
    args = parser.parse_args()

    subprocess.run(["cmake", "--build", args.build, "--parallel", "6", "--target", "zebpack"],
                   check=True, stdout=subprocess.DEVNULL)
    make_data = os.path.join(args.build, "bench", "zeb_make_bench_data")
    if not os.path.exists(make_data):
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
            make_set(make_data, data_set, data, args.real_size)
            commands = []
            for method in [m for m in args.methods.split(",") if m]:
                for tool, zebpack in tools:
                    out = os.path.join(work, "%s-%s.exe" % (tool, method))
                    commands.append(("%s -m %s" % (tool, method), out,
                                     [zebpack, "make", "-q", "-f", "-m", method, out, data]))
            for name, command in peers:
                out = os.path.join(work, name.split()[0] + ".out")
                commands.append((name, out, command + [data]))
            times = {name: [] for name, _, _ in commands}
            cpu = {name: [] for name, _, _ in commands}
            load_before = load()
            # Turn about, so that a change of load falls on all alike.
            for _ in range(args.runs):
                for name, out, command in commands:
                    # zebpack writes its output itself; the peers write to standard output.
                    wall, processor = timed(command, os.devnull if "zebpack" in command[0] else out)
                    times[name].append(wall)
                    cpu[name].append(processor)
            for name, out, command in commands:
                rows.append((data_set, name, os.path.getsize(out),
                             statistics.median(times[name]), statistics.median(cpu[name])))
            rows.append((data_set, "load average %s -> %s" % (load_before, load()), 0, 0, 0))

    print("%-13s %-26s %12s %8s %8s" % ("set", "packer", "bytes", "wall s", "cpu s"))
    for data_set, name, size, seconds, processor in rows:
        if size == 0:
            print("%-13s %s" % (data_set, name))
        else:
            print("%-13s %-26s %12s %8.3f %8.3f" % (data_set, name, "{:,}".format(size), seconds,
                                                    processor))


if __name__ == "__main__":
    main()
