#!/usr/bin/env python3
"""Whole-program benchmark: full extractions by the self-extractor against the programs a user
would otherwise use on the same data, in one run.

For each data set (text-like, binary-like, run-heavy; one member of 30,081,023 bytes) and each
method it makes a self-extractor and times its extraction; methods 8 and 9 twice, once as the
packer clears the code table and once never clearing it (as many archives made elsewhere do, so
the expansion runs with a full table throughout). Beside it, the peers decompress the
same data packed by themselves: ncompress's LZW (`compress -d`), `gzip -d`, `zstd -d`, and `cp`
for stored data. It also times 10,000 small members against `tar -x` of the same files. It
prints medians of several runs, each extraction timed turn about with the peer it is judged
against, the ratios ours / peer against the project's goals (wall time, as a user waits), beside
them the ratio of processor time (user and system; steadier on a busy machine, where runs of a
few milliseconds move by a fifth in wall time), and the peak resident memory of each extraction. It installs nothing: missing peers are named and skipped.

Archives from other packers are what users bring, so beside our own packer's archives it times
archives written by the independent writer of the conformance test (independent_streams.py):
greedy LZW that never clears its table (method 8 with 12-bit codes, method 9), method 3 marking
runs of three as well, and greedy method 10. It does so on the synthetic sets and on a real-file
set: the documentation text of this machine (/usr/share/doc, man and info pages, unpacked) and
its programs (the ELF files of /usr/bin and /usr/sbin), each taken in name order up to
--real-size bytes, so that the same machine always gives the same set. The independent writer
is slow (about a second a megabyte for method 10), so its archives are kept in --cache.

    python3 bench/compare_peers.py [--runs 5] [--work DIR] [--build DIR] [--tables both]
        [--writers ours,independent] [--sets text,binary,runs,real-text,real-programs]
"""

import argparse
import gzip
import hashlib
import importlib.util
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import typing

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_MEMBER = 30_081_023
SYNTHETIC_SETS = ["text", "binary", "runs"]
REAL_SETS = ["real-text", "real-programs"]
DATA_SETS = SYNTHETIC_SETS + REAL_SETS
WRITERS = ["ours", "independent"]
# The independent writer's methods; method 8 with the 12-bit codes of most archives.
INDEPENDENT_METHODS = {"packed": 3, "crunched": 8, "squashed": 9, "recycled": 10}
INDEPENDENT_CRUNCHED_BITS = 12
METHODS = ["stored", "packed", "crunched", "squashed", "recycled"]
LZW_METHODS = ("crunched", "squashed")
TABLES = {"both": ["clearing", "never-clear"], "clearing": ["clearing"],
          "never-clear": ["never-clear"]}


def goal_of(method, data_set):
    """The ratio ours / peer to reach, and the peer."""
    data_set = data_set.replace("real-", "").replace("programs", "binary")
    if method == "crunched":
        return 0.7, "compress -d"
    if method == "squashed":
        return 0.6, "compress -d"
    if method == "recycled":
        return 1.0, "compress -d"
    if method == "packed":
        return (1.5 if data_set == "binary" else 1.2), "cp"
    return 0.9, "cp"


def load_independent():
    """The independent writer of the conformance test."""
    # Named, not searched for: a search of the tree walks into the build's wine prefix, whose
    # links lead round in circles.
    path = os.path.join(ROOT, "tests", "conformance", "independent_streams.py")
    if not os.path.exists(path):
        raise RuntimeError(path + " not found")
    spec = importlib.util.spec_from_file_location("independent_streams", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)

    class ByteWriter(module.RecycledWriter):
        """The same bits as the writer's own, given out a byte at a time: its one growing
        integer costs quadratic time on members of megabytes."""

        def __init__(self):
            super().__init__()
            self.out = bytearray()

        def put(self, value, width):
            self.bits |= value << self.count
            self.count += width
            while self.count >= 8:
                self.out.append(self.bits & 0xFF)
                self.bits >>= 8
                self.count -= 8

        def bytes(self):
            return bytes(self.out) + (bytes([self.bits]) if self.count else b"")

    module.RecycledWriter = ByteWriter
    module.crc16 = crc16
    return module


def crc16_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC16_TABLE = crc16_table()


def crc16(data):
    """The writer's CRC-16 by a table, the same value in an eighth of the time."""
    crc = 0
    table = CRC16_TABLE
    for b in data:
        crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]
    return crc


def independent_packed(module, method, data):
    """The member's packed data as the independent writer gives it: greedy, never clearing."""
    if method == 3:
        return module.run_length_pack(data)
    if method == 8:
        return (bytes([INDEPENDENT_CRUNCHED_BITS])
                + module.lzw_pack(module.run_length_pack(data), INDEPENDENT_CRUNCHED_BITS))
    if method == 9:
        return module.lzw_pack(data, 13)
    return module.recycled_pack(data, random.Random(0))


def independent_archive(module, method, data, cache):
    """A plain archive of one member, BENCH.DAT, from the cache when it was written before."""
    key = hashlib.sha256(data + bytes([method]) + open(module.__file__, "rb").read()).hexdigest()
    path = os.path.join(cache, f"{key[:24]}.arc")
    if not os.path.exists(path):
        archive = module.member(method, "BENCH.DAT", independent_packed(module, method, data),
                                data) + b"\x1a\x00"
        with open(path + ".part", "wb") as out:
            out.write(archive)
        os.replace(path + ".part", path)
    return path


def walk_sorted(root):
    for directory, subdirectories, files in os.walk(root):
        subdirectories.sort()
        for name in sorted(files):
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def real_data(kind, size):
    """The real-file set: this machine's documentation text or programs, in name order."""
    out = bytearray()
    if kind == "real-text":
        for root in ("/usr/share/doc", "/usr/share/man", "/usr/share/info"):
            for path in walk_sorted(root):
                try:
                    with (gzip.open if path.endswith(".gz") else open)(path, "rb") as file:
                        content = file.read()
                except (OSError, EOFError):
                    continue
                if b"\0" in content[:4096]:
                    continue  # not text
                out += content[:size - len(out)]
                if len(out) >= size:
                    return bytes(out)
    else:
        for root in ("/usr/bin", "/usr/sbin"):
            for path in walk_sorted(root):
                try:
                    with open(path, "rb") as file:
                        content = file.read()
                except OSError:
                    continue
                if not content.startswith(b"\x7fELF"):
                    continue
                out += content[:size - len(out)]
                if len(out) >= size:
                    return bytes(out)
    return bytes(out)


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DZEB_BUILD_TESTS=OFF", "-DZEB_BUILD_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--parallel", "6", "--target", "zeb", "zebpack",
                    "zeb_make_bench_data"], check=True, stdout=subprocess.DEVNULL)


class Timing(typing.NamedTuple):
    wall: float       # seconds
    processor: float  # seconds of user and system time of the command and its children


def timed(command, cwd=None, stdin=None, stdout=None):
    """Runs `command`; gives its wall and processor time."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    completed = subprocess.run(command, cwd=cwd, stdin=stdin or subprocess.DEVNULL,
                               stdout=stdout or subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if completed.returncode != 0:
        raise RuntimeError(f"{command[0]} failed with status {completed.returncode}")
    processor = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return Timing(elapsed, processor)


def median_timing(timings):
    """The medians of wall and of processor time, each on its own."""
    return Timing(statistics.median(t.wall for t in timings),
                  statistics.median(t.processor for t in timings))


GNU_TIME = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None


def peak_memory(command, cwd=None):
    """Peak resident memory of one run in KiB, measured by GNU time (a fork of this Python
    process would count its own size), or None without it."""
    if GNU_TIME is None:
        return None
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name] + command, cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


class Report:
    """Judged on wall time, as a user waits; processor time, steadier on a busy machine, is
    shown beside it."""

    def __init__(self):
        self.rows = []

    def add(self, what, ours, peer_name, peer, goal, peak):
        ratio = ours.wall / peer.wall if peer else None
        processor_ratio = ours.processor / peer.processor if peer and peer.processor else None
        met = ratio is not None and goal is not None and ratio <= goal
        self.rows.append((what, ours, peer_name, peer, ratio, processor_ratio, goal, peak, met))

    def print(self):
        print(f"\n{'extraction':<36} {'ours s':>8} {'peer':<12} {'peer s':>8} {'ratio':>6} "
              f"{'cpu':>6} {'goal':>5} {'peak KiB':>9}")
        for what, ours, peer_name, peer, ratio, processor_ratio, goal, peak, met in self.rows:
            ratio_text = f"{ratio:6.2f}" if ratio is not None else "     -"
            processor_text = f"{processor_ratio:6.2f}" if processor_ratio is not None else "     -"
            peer_text = f"{peer.wall:8.3f}" if peer else "       -"
            mark = "" if ratio is None or goal is None else ("  ok" if met else "  MISSED")
            goal_text = f"{goal:5.2f}" if goal is not None else "    -"
            peak_text = f"{peak:9d}" if peak is not None else "        -"
            print(f"{what:<36} {ours.wall:8.3f} {peer_name:<12} {peer_text} {ratio_text} "
                  f"{processor_text} {goal_text} {peak_text}{mark}")


def time_set(args, report, tools, peers, work, data_set, source):
    """Times every method and writer on one data set, each turn about with its peer."""
    zebpack, zeb, independent = tools["zebpack"], tools["zeb"], tools["independent"]
    member = "BENCH.DAT"
    peer_out = os.path.join(work, "peer.out")
    packed_files = []

    def peer(name, pack_command, unpack_command):
        """Packs the data set with a peer; gives what times one unpacking of it."""
        packed = os.path.join(work, f"{data_set}.{name}")
        with open(source, "rb") as data, open(packed, "wb") as out:
            subprocess.run(pack_command, stdin=data, stdout=out, check=True)
        packed_files.append(packed)

        def once():
            with open(packed, "rb") as data, open(peer_out, "wb") as out:
                return timed(unpack_command, stdin=data, stdout=out)
        return once

    def copy_once():
        remove(peer_out)
        return timed([peers["cp"], source, peer_out])

    peer_once = {}
    if peers["compress"]:
        peer_once["compress -d"] = peer("Z", [peers["compress"], "-c"], [peers["compress"], "-dc"])
    if peers["gzip"]:
        peer_once["gzip -d"] = peer("gz", [peers["gzip"], "-c"], [peers["gzip"], "-dc"])
    if peers["zstd"]:
        peer_once["zstd -d"] = peer("zst", [peers["zstd"], "-qc"], [peers["zstd"], "-qdc"])
    if peers["cp"]:
        peer_once["cp"] = copy_once
    # The peers a method is not judged against, timed once for all methods.
    peer_times = {name: median_timing([once() for _ in range(args.runs)])
                  for name, once in peer_once.items() if name in ("gzip -d", "zstd -d")}
    with open(source, "rb") as file:
        data = file.read()

    def run(what, method, run_dir):
        """Times the self-extractor BENCH.EXE in run_dir against the method's peer."""
        target = os.path.join(run_dir, member)
        goal, peer_name = goal_of(method, data_set)
        ours_seconds, peer_seconds = [], []
        for _ in range(args.runs):
            remove(target)
            ours_seconds.append(timed(["./BENCH.EXE"], cwd=run_dir))
            if peer_name in peer_once:
                peer_seconds.append(peer_once[peer_name]())
        with open(target, "rb") as file:
            if data and file.read() != data:
                raise RuntimeError(f"{what}: the extracted member differs from the data")
        ours = median_timing(ours_seconds)
        peer_time = median_timing(peer_seconds) if peer_seconds else None
        remove(target)
        peak = peak_memory(["./BENCH.EXE"], cwd=run_dir)
        report.add(what, ours, peer_name, peer_time, goal, peak)
        for other in ("gzip -d", "zstd -d"):
            if other in peer_times and method == "squashed":
                report.add(what, ours, other, peer_times[other], None, peak)
        remove(run_dir)

    for method in args.methods:
        if "ours" in args.writers:
            for table in (TABLES[args.tables] if method in LZW_METHODS else ["clearing"]):
                never = table == "never-clear"
                run_dir = os.path.join(work, f"run-{data_set}-{method}-{table}")
                remove(run_dir)
                os.makedirs(run_dir)
                shutil.copy(source, os.path.join(run_dir, member))
                subprocess.run([zebpack, "make", "-q", "-f", "-m", method, "--stub", zeb]
                               + (["--never-clear"] if never else [])
                               + [os.path.join(run_dir, "BENCH.EXE"),
                                  os.path.join(run_dir, member)],
                               check=True)
                run(f"{data_set} {method}" + (" never-clear" if never else ""), method, run_dir)
        if "independent" in args.writers and method in INDEPENDENT_METHODS:
            run_dir = os.path.join(work, f"run-{data_set}-{method}-independent")
            remove(run_dir)
            os.makedirs(run_dir)
            archive = independent_archive(independent, INDEPENDENT_METHODS[method], data,
                                          args.cache)
            subprocess.run([zebpack, "join", "-f", "--stub", zeb, archive,
                            os.path.join(run_dir, "BENCH.EXE")], check=True,
                           stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            run(f"{data_set} {method} independent", method, run_dir)
    for packed in packed_files:
        remove(packed)


def time_small(args, report, tools, peers, work):
    """Ten thousand small members against tar -x of the same files."""
    zebpack, zeb, make_data = tools["zebpack"], tools["zeb"], tools["make_data"]
    files_dir = os.path.join(work, "small")
    remove(files_dir)
    os.makedirs(files_dir)
    text = os.path.join(work, "small.dat")
    subprocess.run([make_data, "text", str(20_000_000), text], check=True)
    with open(text, "rb") as data:
        blob = data.read()
    offset = 0
    names = []
    for index in range(10_000):
        size = 200 + (index * 7919) % 3000
        name = f"F{index:05d}.TXT"
        with open(os.path.join(files_dir, name), "wb") as out:
            out.write(blob[offset:offset + size])
        offset += size
        names.append(name)
    for method in ("stored", "best"):
        run_dir = os.path.join(work, f"run-small-{method}")
        remove(run_dir)
        os.makedirs(run_dir)
        sfx = os.path.join(run_dir, "SMALL.EXE")
        subprocess.run([zebpack, "make", "-q", "-f", "-m", method, "--stub", zeb, sfx]
                       + [os.path.join(files_dir, name) for name in names], check=True)
        out_dir = os.path.join(run_dir, "OUT")

        def fresh_out():
            remove(out_dir)
            os.makedirs(out_dir)
        archive = os.path.join(work, "small.tar")
        tar_out = os.path.join(work, "tar-out")
        if peers["tar"]:
            subprocess.run([peers["tar"], "-cf", archive, "-C", files_dir, "."], check=True)
        ours_seconds, tar_seconds = [], []
        for _ in range(args.runs):
            fresh_out()
            ours_seconds.append(timed(["./SMALL.EXE", "OUT"], cwd=run_dir))
            if peers["tar"]:
                remove(tar_out)
                os.makedirs(tar_out)
                tar_seconds.append(timed([peers["tar"], "-xf", archive, "-C", tar_out]))
        ours = median_timing(ours_seconds)
        tar_time = median_timing(tar_seconds) if tar_seconds else None
        fresh_out()
        peak = peak_memory(["./SMALL.EXE", "OUT"], cwd=run_dir)
        report.add(f"10,000 small, {method}", ours, "tar -x", tar_time, 1.2, peak)
        remove(run_dir)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", help="scratch directory (default: a new temporary one)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--cache", help="where the independent writer's archives are kept "
                                        "(default: BUILD/independent-archives)")
    parser.add_argument("--sets", default=",".join(DATA_SETS),
                        help="data sets to run, from: " + ", ".join(DATA_SETS))
    parser.add_argument("--methods", default=",".join(METHODS),
                        help="methods to run, from: " + ", ".join(METHODS))
    parser.add_argument("--writers", default=",".join(WRITERS),
                        help="whose archives to time, from: " + ", ".join(WRITERS))
    parser.add_argument("--tables", default="both", choices=sorted(TABLES),
                        help="methods 8 and 9 of our packer: archives that clear the table, "
                             "that never clear it, or both (the default)")
    parser.add_argument("--size", type=int, default=MAX_MEMBER,
                        help="bytes of each synthetic set")
    parser.add_argument("--real-size", type=int, default=16_000_000,
                        help="bytes of each real-file set")
    parser.add_argument("--no-small", action="store_true", help="skip the 10,000 small members")
    args = parser.parse_args()
    data_sets = [name for name in args.sets.split(",") if name]
    args.methods = [name for name in args.methods.split(",") if name]
    args.writers = [name for name in args.writers.split(",") if name]
    args.cache = args.cache or os.path.join(args.build, "independent-archives")
    os.makedirs(args.cache, exist_ok=True)

    build(args.build)
    tools = {"zeb": os.path.join(args.build, "zeb"),
             "zebpack": os.path.join(args.build, "zebpack"),
             "make_data": os.path.join(args.build, "bench", "zeb_make_bench_data"),
             "independent": load_independent() if "independent" in args.writers else None}

    peers = {name: shutil.which(name) for name in ["compress", "gzip", "zstd", "cp", "tar"]}
    missing = [name for name, path in peers.items() if path is None]
    if missing:
        print("missing peers, skipped:", ", ".join(missing),
              "(Debian packages: ncompress, gzip, zstd, coreutils, tar)")

    work = args.work or tempfile.mkdtemp(prefix="zeb-bench-")
    os.makedirs(work, exist_ok=True)
    report = Report()
    try:
        for data_set in data_sets:
            source = os.path.join(work, f"{data_set}.dat")
            if data_set in REAL_SETS:
                with open(source, "wb") as out:
                    out.write(real_data(data_set, args.real_size))
            else:
                subprocess.run([tools["make_data"], data_set, str(args.size), source],
                               check=True)
            print(f"{data_set}: {os.path.getsize(source):,} bytes", flush=True)
            time_set(args, report, tools, peers, work, data_set, source)
            remove(source)
        if not args.no_small:
            time_small(args, report, tools, peers, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    return report_and_stub(report, args.build, tools["zeb"])


def report_and_stub(report, build_dir, zeb):
    report.print()
    # The build strips the stub it joins; stripping again changes nothing then.
    stripped = os.path.join(build_dir, "zeb.stripped")
    subprocess.run(["strip", "-o", stripped, zeb], check=True)
    dynamic = subprocess.run(["readelf", "-d", zeb], capture_output=True, text=True).stdout
    linked = ("statically linked, no dynamic section" if "no dynamic section" in dynamic
              else "needs shared libraries")
    print(f"\nstub: {os.path.getsize(stripped):,} bytes stripped (goal 49,152); {linked}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
