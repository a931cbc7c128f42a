#!/usr/bin/env python3
"""Packs every file of a directory of programs (/usr/bin by default) with every method, max bits
and clear policy, and reports every warning of the packer's self-check: a packing that does not
expand to the same bytes again is never used, and the tool says so. Real programs reach shapes of
data that made test data may miss; the result must be zero warnings.

It runs `zebpack archive` on batches of files into a scratch directory and keeps nothing. Files
larger than a member can be (30,081,023 bytes), links and anything but regular files are
skipped. Exit status 0 when no packing gave a warning, 1 otherwise.

    python3 bench/pack_host_programs.py [--dir /usr/bin] [--zebpack build/release/zebpack]
        [--jobs 6] [--methods packed,crunched,...]
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_MEMBER = 30_081_023
BATCH_BYTES = 64 << 20
# Every packing the tool offers: method, then its options.
PACKINGS = [("packed", [])] + \
    [(f"crunched-{bits}", ["-b", str(bits)]) for bits in range(9, 14)] + \
    [("crunched-13-never-clear", ["-b", "13", "--never-clear"]),
     ("squashed", []), ("squashed-never-clear", ["--never-clear"]), ("recycled", [])]


def programs(directory):
    """The regular files of `directory` that fit a member, largest first."""
    found = []
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        size = os.path.getsize(path)
        if 0 < size <= MAX_MEMBER and os.access(path, os.R_OK):
            found.append((size, path))
    found.sort(reverse=True)
    return found


def batches(files):
    """Groups of files of about BATCH_BYTES each."""
    batch, total = [], 0
    for size, path in files:
        batch.append(path)
        total += size
        if total >= BATCH_BYTES:
            yield batch
            batch, total = [], 0
    if batch:
        yield batch


def pack(zebpack, packing, paths, scratch):
    """Runs one batch; gives the packing, the paths and the tool's warnings."""
    name, options = packing
    method = name.split("-")[0]
    with tempfile.TemporaryDirectory(dir=scratch) as work:
        out = os.path.join(work, "OUT.ARC")
        completed = subprocess.run(
            [zebpack, "archive", "-q", "-f", "-m", method] + options + [out] + paths,
            stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    lines = (completed.stdout + completed.stderr).splitlines()
    warnings = [line for line in lines if line.strip()]
    if completed.returncode != 0 and not warnings:
        warnings = [f"exit status {completed.returncode}"]
    return name, paths, warnings


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", default="/usr/bin")
    parser.add_argument("--zebpack", default=os.path.join(ROOT, "build", "release", "zebpack"))
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--methods", default=",".join(name for name, _ in PACKINGS),
                        help="packings to run, comma-separated")
    args = parser.parse_args()
    wanted = args.methods.split(",")
    packings = [packing for packing in PACKINGS if packing[0] in wanted]
    if not os.access(args.zebpack, os.X_OK):
        sys.exit(f"no zebpack at {args.zebpack}: build the release preset first")

    files = programs(args.dir)
    total = sum(size for size, _ in files)
    print(f"{len(files)} files, {total:,} bytes, from {args.dir}; "
          f"{len(packings)} packings: {', '.join(name for name, _ in packings)}")
    start = time.perf_counter()
    warned = {}
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = [pool.submit(pack, args.zebpack, packing, batch, scratch)
                for packing in packings for batch in batches(files)]
        for job in concurrent.futures.as_completed(jobs):
            name, paths, warnings = job.result()
            for line in warnings:
                warned.setdefault(name, []).append(line)
    for name, _ in packings:
        lines = warned.get(name, [])
        print(f"{name:24} {len(lines)} warnings")
        for line in lines:
            print(f"    {line}")
    count = sum(len(lines) for lines in warned.values())
    print(f"{count} warnings in {time.perf_counter() - start:.0f} s")
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main())
