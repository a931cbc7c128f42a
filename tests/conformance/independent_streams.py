#!/usr/bin/env python3
"""Archives written by a second, independent implementation of the format in Python, expanded by
`zebpack extract` and compared byte for byte. Our packers and decoders check each other; data
made elsewhere takes shapes our packer never writes: LZW tables that are never cleared or cleared
at odd points (mid-group, after one code, just before the width grows), codes that name the
entry being defined, method 10 streams that use entries in odd orders and lean on recycling.

Two kinds of member:
- greedy: text, program bytes and runs packed by the independent writers (methods 3, 8 with
  every max bits, 9 and 10), with several clear schedules;
- random: random valid code streams, expanded first by the independent reader, whose output and
  CRC the member then records.

A member whose expansion differs, or a run that does not end with status 0, is reported; exit
status 1 then. Nothing is kept unless --keep names a directory.

    python3 tests/conformance/independent_streams.py [--zebpack build/release/zebpack] [--seeds 4]
        [--members 60] [--via extract|self-extractor] [--keep DIR]
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAX_ORIGINAL = 30_081_023


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


# --- Run-length stage ----------------------------------------------------------------------------

def run_length_pack(data):
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0x90:
            out += b"\x90\x00"
            i += 1
            continue
        j = i
        while j < len(data) and data[j] == b and j - i < 255:
            j += 1
        out += bytes([b, 0x90, j - i]) if j - i >= 3 else bytes([b]) * (j - i)
        i = j
    return bytes(out)


class RunLength:
    def __init__(self):
        self.marker = False
        self.repeat = 0
        self.out = bytearray()

    def put(self, b):
        if self.marker:
            self.marker = False
            if b == 0:
                self.out.append(0x90)
            else:
                self.out += bytes([self.repeat]) * (b - 1)
        elif b == 0x90:
            self.marker = True
        else:
            self.out.append(b)
            self.repeat = b


def run_length_expand(data):
    stage = RunLength()
    for b in data:
        stage.put(b)
    return bytes(stage.out)


# --- Methods 8 and 9 -----------------------------------------------------------------------------

class CodeGroups:
    """Codes least significant bit first, eight to a group of `width` bytes."""

    def __init__(self):
        self.out = bytearray()
        self.group = []
        self.width = 9

    def code(self, value, width):
        if width != self.width:
            self.flush()
            self.width = width
        self.group.append(value)
        if len(self.group) == 8:
            self.flush()

    def flush(self, whole=False):
        if not self.group:
            return
        bits = 0
        for k, value in enumerate(self.group):
            bits |= value << (k * self.width)
        length = self.width if whole or len(self.group) == 8 else \
            (len(self.group) * self.width + 7) // 8
        self.out += bits.to_bytes(self.width, "little")[:length]
        self.group = []


def lzw_width(codes_since_clear, max_bits):
    """The width the reader reads the next code with."""
    limit = 1 << max_bits
    width, max_code = 9, 511
    next_code = min(256 + codes_since_clear, limit)
    while next_code > max_code and width < 13:
        width += 1
        max_code = limit if width == max_bits else (1 << width) - 1
        if width >= max_bits:
            break
    return width


def lzw_pack(data, max_bits, clear_at=()):
    """Greedy LZW; a clear code goes out before each input offset in `clear_at`."""
    limit = 1 << max_bits
    groups = CodeGroups()
    clear_at = set(clear_at)
    table, next_entry, count = {}, 257, 0
    i = 0
    while i < len(data):
        if i in clear_at and count > 0:
            groups.code(256, lzw_width(count, max_bits))
            groups.flush(whole=True)
            table, next_entry, count = {}, 257, 0
        code, j = data[i], i + 1
        while j < len(data) and (code, data[j]) in table and j not in clear_at:
            code = table[(code, data[j])]
            j += 1
        groups.code(code, lzw_width(count, max_bits))
        count += 1
        if j < len(data) and next_entry < limit:
            table[(code, data[j])] = next_entry
            next_entry += 1
        i = j
    groups.flush()
    return bytes(groups.out)


def lzw_random(rnd, count, max_bits):
    """Random valid codes: literals, recent and old entries, the entry being defined, clears."""
    limit = 1 << max_bits
    groups = CodeGroups()
    since_clear = 0
    for _ in range(count):
        if since_clear > 0 and rnd.random() < 0.0015:
            groups.code(256, lzw_width(since_clear, max_bits))
            groups.flush(whole=True)
            since_clear = 0
            continue
        top = min(256 + since_clear, limit)  # the reader's next free code
        r = rnd.random()
        if since_clear == 0 or r < 0.3 or top <= 257:
            code = 0x90 if r < 0.03 else rnd.randrange(256)
        elif r < 0.4 and top < limit:
            code = top
        elif r < 0.7:
            code = max(257, top - 1 - rnd.randrange(min(40, top - 256)))
        else:
            code = rnd.randrange(257, top)
        groups.code(code, lzw_width(since_clear, max_bits))
        since_clear += 1
    groups.flush()
    return bytes(groups.out)


def lzw_expand(data, max_bits, run_length):
    limit = 1 << max_bits
    prefix = [0] * 8192
    suffix = list(range(256)) + [0] * (8192 - 256)
    stage = RunLength() if run_length else None
    plain = bytearray()
    pos, width, max_code, next_code, previous, first = 0, 9, 511, 256, 0, 0
    pending, group, bit, group_length = 256, None, 0, 0
    while True:
        code = pending
        if code == 256:
            next_code, width, max_code, group = 256, 9, 511, None
        else:
            incoming, stack = code, []
            if code >= next_code:
                stack.append(first)
                code = previous
                if code >= next_code:
                    break
            while code >= 256:
                stack.append(suffix[code])
                code = prefix[code]
                if len(stack) > 8192:
                    raise ValueError("circular chain")
            first = code
            stack.append(code)
            for b in reversed(stack):
                if stage:
                    stage.put(b)
                else:
                    plain.append(b)
            if next_code < limit:
                prefix[next_code], suffix[next_code] = previous, first
                next_code += 1
                if next_code > max_code:
                    group = None
                    width += 1
                    max_code = limit if width == max_bits else (1 << width) - 1
            previous = incoming
        if group is None or bit + width > 8 * group_length:
            left = len(data) - pos
            if left >= width:
                group_length = width
            elif left >= 2:
                group_length = left
            else:
                break
            group = int.from_bytes(data[pos:pos + group_length], "little")
            pos += group_length
            bit = 0
        pending = (group >> bit) & ((1 << width) - 1)
        bit += width
    return bytes(stage.out if stage else plain)


# --- Method 10 -----------------------------------------------------------------------------------

class RecycledDictionary:
    """The reader's dictionary, kept by writer and reader alike."""

    def __init__(self):
        self.width, self.width_limit, self.flagged, self.highest = 1, 2, 1, 0
        self.first, self.previous, self.scan = 0, 0, 1
        self.history, self.history_count, self.history_position = [0] * 500, 0, 0
        self.prefix, self.suffix, self.recency = [0] * 7936, [0] * 7936, [0] * 7936
        self.keys = {}  # (prefix code, byte) -> entry, for the writer's search

    def expand(self, code):
        stack, v = [], code if code <= self.highest else 0
        while v > 0:
            self.recency[v] = 4
            stack.append(self.suffix[v])
            v = self.prefix[v]
            if len(stack) > 7936:
                raise ValueError("circular chain")
        self.first = ~v
        stack.append(self.first & 0xFF)
        return reversed(stack)

    def update(self, code):
        if self.previous != 0:
            if self.history[self.history_position] == 1:
                self.history_count -= 1
            self.history[self.history_position] = 1 if code > 0 else 0
            self.history_count += self.history[self.history_position]
            self.history_position = (self.history_position + 1) % 500
            wanted = 1 if self.history_count < 375 else 0
            if wanted != self.flagged:
                self.flagged = wanted
                self.width_limit = (1 << self.width) - (0 if wanted else 256)
            if self.highest < 7935:
                self.highest += 1
                entry = self.highest
                if self.highest >= self.width_limit:
                    self.width += 1
                    self.width_limit = (1 << self.width) - (0 if self.flagged else 256)
            else:
                j, lowest, entry = self.scan, 257, None
                while True:
                    j = 1 if j == 7935 else j + 1
                    if self.recency[j] < lowest:
                        entry, lowest = j, self.recency[j]
                    self.recency[j] = (self.recency[j] - 1) % 256
                    if self.recency[j] == 0 or j == self.scan:
                        break
                self.scan = j
                old = (self.prefix[entry], self.suffix[entry])
                if self.keys.get(old) == entry:
                    del self.keys[old]
            self.prefix[entry], self.suffix[entry] = self.previous, self.first & 0xFF
            self.recency[entry] = 2
            self.keys[(self.previous, self.first & 0xFF)] = entry
        self.previous = code


class RecycledWriter:
    def __init__(self):
        self.dictionary = RecycledDictionary()
        self.bits, self.count = 0, 0

    def put(self, value, width):
        self.bits |= value << self.count
        self.count += width

    def code(self, code):
        d = self.dictionary
        if d.flagged and code < 0:
            self.put(0, 1)
            self.put(-code - 1, 8)
        elif d.flagged:
            self.put(1, 1)
            self.put(code, d.width)
        else:
            self.put(code + 256, d.width)
        if code != 0:
            list(d.expand(code))
            d.update(code)

    def bytes(self):
        return self.bits.to_bytes((self.count + 7) // 8, "little")


def recycled_pack(data, rnd, odd=0.0, end_code=True):
    """Greedy over the reader's own dictionary; with `odd`, strings are cut short at random."""
    data = run_length_pack(data)
    writer = RecycledWriter()
    keys = writer.dictionary.keys
    i = 0
    while i < len(data):
        code, j = -data[i] - 1, i + 1
        if not (odd and rnd.random() < odd):
            while j < len(data) and (code, data[j]) in keys:
                code = keys[(code, data[j])]
                j += 1
                if odd and rnd.random() < odd / 4:
                    break
        writer.code(code)
        i = j
    if end_code:
        writer.code(0)
    return writer.bytes()


def recycled_random(rnd, count, share):
    writer = RecycledWriter()
    d = writer.dictionary
    for i in range(count):
        if d.highest >= 1 and i >= 2 and rnd.random() < share:
            h = d.highest
            code = rnd.choice([h, max(1, h - 1 - rnd.randrange(min(30, h))),
                               rnd.randrange(1, h + 1)])
        else:
            code = -rnd.randrange(256) - 1
        writer.code(code)
    if rnd.random() < 0.7:
        writer.code(0)
    return writer.bytes()


def recycled_expand(data):
    bits, total, at = int.from_bytes(data, "little"), 8 * len(data), 0

    def take(width):
        nonlocal at
        if at + width > total:
            return None
        at += width
        return (bits >> (at - width)) & ((1 << width) - 1)

    d = RecycledDictionary()
    stage = RunLength()
    while True:
        if d.flagged:
            flag = take(1)
            value = None if flag is None else take(d.width if flag else 8)
            code = None if value is None else (value if flag else -value - 1)
        else:
            value = take(d.width)
            code = None if value is None else value - 256
        if code is None or code == 0:
            break
        for b in d.expand(code):
            stage.put(b)
        d.update(code)
    return bytes(stage.out)


# --- Archives ------------------------------------------------------------------------------------

def member(method, name, packed, data):
    return struct.pack("<BB13sIHHHI", 0x1A, method, name.encode().ljust(13, b"\0"), len(packed),
                       0x5021, 0x6000, crc16(data), len(data)) + packed


def sample_data(rnd):
    words = [b"alpha ", b"beta", b"\x90\x90", b"gamma", b"\x00" * 20, b"QQQQQQ", b"\xff" * 300]
    text = bytearray()
    while len(text) < 60000:
        text += rnd.choice(words)
    program = open(sys.executable, "rb").read()[:120000]
    # Periodic data with runs: long strings that begin with the run marker once the run-length
    # stage has turned "QQQQQQ" into "Q", 0x90, 6.
    periodic = bytearray()
    for _ in range(12):
        periodic += bytes([rnd.randrange(256)]) * rnd.randrange(1, 9) + rnd.randbytes(5)
    return {"T": bytes(text), "P": program, "R": rnd.randbytes(20000),
            "U": b"\x90" * 700 + b"A" * 3000 + b"\x90A" * 200, "S": b"ab", "E": b"",
            "Q": (b"Q" * 6 + b"abcdefghijklmnopqrstu") * 165, "W": bytes(periodic) * 300}


def greedy_members(rnd):
    for key, data in sample_data(rnd).items():
        packed = run_length_pack(data)
        yield f"G{key}3", 3, packed, data
        half = len(packed) // 2
        schedules = {"N": (), "C": (1, 2, 255, 256, 257, 700, half, len(packed) - 1),
                     "E": tuple(range(1, len(packed), 997))}
        for tag, clears in schedules.items():
            for bits in (9, 10, 12, 13):
                yield f"G{key}8{tag}{bits}", 8, bytes([bits]) + lzw_pack(packed, bits, clears), data
            yield f"G{key}9{tag}", 9, lzw_pack(data, 13, clears), data
        for tag, odd, end in (("G", 0.0, True), ("O", 0.05, True), ("H", 0.4, True),
                              ("N", 0.0, False)):
            yield f"G{key}A{tag}", 10, recycled_pack(data, rnd, odd, end), data


def random_members(rnd, count):
    for i in range(count):
        method = rnd.choice([3, 8, 9, 10])
        try:
            if method == 3:
                tokens = bytearray()
                while len(tokens) < rnd.choice([10, 100, 5000, 70000]):
                    r = rnd.random()
                    if r < 0.5:
                        tokens.append(rnd.choice([0, 0x41, 0xFF, 0x91, rnd.randrange(256)]))
                    elif r < 0.6:
                        tokens += b"\x90\x00"
                    elif r < 0.95:
                        tokens += bytes([0x90, rnd.choice([1, 2, 16, 17, 33, 0x90, 255,
                                                           rnd.randrange(1, 256)])])
                    else:
                        tokens.append(0x90)
                packed = bytes(tokens)
                data = run_length_expand(packed)
            elif method in (8, 9):
                bits = 13 if method == 9 else rnd.choice([9, 10, 11, 12, 13])
                packed = lzw_random(rnd, rnd.choice([5, 300, 3000, 20000]), bits)
                data = lzw_expand(packed, bits, method == 8)
                if method == 8:
                    packed = bytes([bits]) + packed
            else:
                packed = recycled_random(rnd, rnd.choice([5, 400, 3000, 12000]),
                                         rnd.choice([0.2, 0.8, 0.97]))
                data = recycled_expand(packed)
        except ValueError:
            continue  # a recycled entry on its own chain: damaged data, no defined output
        if len(data) <= MAX_ORIGINAL:
            yield f"R{i}", method, packed, data


def check(zebpack, via, name, members, work):
    archive = os.path.join(work, name + ".ARC")
    out = os.path.join(work, name)
    with open(archive, "wb") as f:
        for member_name, method, packed, data in members:
            f.write(member(method, member_name, packed, data))
        f.write(b"\x1a\x00")
    if via == "extract":
        command = [zebpack, "extract", "-q", archive, out]
    else:
        # Joined and run with the destination as its word, from the directory that holds it.
        program = name[:8] + ".EXE"
        subprocess.run([zebpack, "join", "-f", archive, os.path.join(work, program)],
                       input=b"", capture_output=True, check=True)
        os.makedirs(out, exist_ok=True)
        command = ["./" + program, name]
    run = subprocess.run(command, cwd=work, input=b"", capture_output=True,
                         timeout=600)
    problems = [] if run.returncode == 0 else [f"{name}: exit status {run.returncode}"]
    for member_name, method, _, data in members:
        path = os.path.join(out, member_name)
        if not os.path.exists(path) or open(path, "rb").read() != data:
            problems.append(f"{name}: member {member_name} (method {method}) differs")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zebpack", default=os.path.join(ROOT, "build", "release", "zebpack"))
    parser.add_argument("--seeds", type=int, default=4)
    parser.add_argument("--members", type=int, default=60, help="random members per seed")
    parser.add_argument("--via", choices=("extract", "self-extractor"), default="extract",
                        help="expand with zebpack extract, or join and run the self-extractor")
    parser.add_argument("--keep", help="a directory to keep the archives and files in")
    args = parser.parse_args()
    args.zebpack = os.path.abspath(args.zebpack)  # the runs start in the scratch directory
    if not os.access(args.zebpack, os.X_OK):
        sys.exit(f"no zebpack at {args.zebpack}: build the release preset first")
    work = args.keep or tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    try:
        greedy = list(greedy_members(random.Random(0)))
        problems = check(args.zebpack, args.via, "GREEDY", greedy, work)
        print(f"greedy: {len(greedy)} members, {len(problems)} problems")
        for seed in range(1, args.seeds + 1):
            members = list(random_members(random.Random(seed), args.members))
            found = check(args.zebpack, args.via, f"RANDOM{seed}", members, work)
            print(f"random seed {seed}: {len(members)} members, {len(found)} problems")
            problems += found
    finally:
        if not args.keep:
            shutil.rmtree(work)
    for line in problems:
        print("    " + line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
