#!/usr/bin/env python3
"""The input layer against sox and libsndfile, on files made at random: WAV,
RF64, Wave64, AU, AIFF and FLAC with random chunks before and after the
samples, data sizes that are right, "unknown", 0, a stand-in or too large,
and cuts at any byte. Each file is read by vazezav-render from disk and from
a pipe, by sox the same two ways, and by libsndfile from disk.

What must hold (each breach fails the run):
  - the tool exits 0 only with the samples a correct reader finds: every
    frame written, bit for bit as a plain copy of them renders, or, in a
    file cut short whose header gives no length (left unknown, 0, or a
    stand-in), the whole frames that are there;
  - where it refuses, it says why in one line and exits with status 1;
  - the same bytes from a file and from a pipe get the same verdict and the
    same samples (AIFF, which a stream cannot carry, is refused on a pipe);
  - nothing hangs.
The references are not the rule: where one reads other frames than the
tool, the table counts it and names a few files, with the reading the tool
follows and why.

    differential.py PROGRAM SNDFILE_READ [--count N] [--seed S] [--keep FOLDER]
"""

import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
from corpus import ENCODINGS, RATE, aiff_chunk, chunk, extended, filler, fmt_chunk, w64_chunk  # noqa: E402

REFUSED = "refused"
HUNG = "hung"
TIMEOUT = 30
STANDIN = 0x7FFFF000  # the data size sox writes where it cannot go back


@dataclass
class Made:
    """A file, what it holds, and what a correct reader finds in it."""

    name: str
    container: str  # sox's type name
    description: str
    data: bytes
    channels: int
    truth: bytes  # the frames a correct reader finds, as 32-bit floats
    cut_short: bool  # cut inside the samples where the header gives their length: refused


# ---------------------------------------------------------------- samples
def random_audio(rng, encoding, channels, frames, big_endian):
    """Samples in the encoding, and the same as the floats they decode to."""
    order = ">" if big_endian else "<"
    count = frames * channels
    if encoding.is_float:
        values = struct.unpack("<%df" % count, struct.pack("<%df" % count, *(rng.uniform(-0.5, 0.5) for _ in range(count))))
        return struct.pack(order + "%df" % count, *values), struct.pack("<%df" % count, *values)
    scale = 1 << (encoding.bits - 1)
    ints = [rng.randrange(-scale // 2, scale // 2) for _ in range(count)]
    floats = struct.pack("<%df" % count, *(v / scale for v in ints))
    if encoding.bits == 16:
        return struct.pack(order + "%dh" % count, *ints), floats
    return b"".join((v & 0xFFFFFF).to_bytes(3, "big" if big_endian else "little") for v in ints), floats


def random_chunks(rng, make, names):
    """Zero to two chunks of random ids and sizes, odd ones included."""
    return b"".join(make(rng.choice(names), rng.choice([1, 3, 26, 511, 4096])) for _ in range(rng.randrange(3)))


# ---------------------------------------------------------------- containers
def riff(rng, encoding, channels, audio):
    """WAV (or RIFX-free RIFF) with random chunks, sizes and pad bytes."""
    mode = rng.choice(["right", "right", "unknown", "zero", "stand-in", "too large"])
    size = {"right": len(audio), "unknown": 0xFFFFFFFF, "zero": 0, "stand-in": STANDIN, "too large": len(audio) + 4096}[mode]
    before = b""
    for _ in range(rng.randrange(3)):
        body = bytes(rng.randrange(256) for _ in range(rng.choice([1, 3, 60, 1024])))
        before += chunk(rng.choice([b"JUNK", b"bext", b"iXML", b"LIST"]), body, pad=rng.random() < 0.8)
    # Chunks after the samples only where the size says where they end.
    after = random_chunks(rng, lambda cid, n: filler(cid, n), [b"LIST", b"id3 ", b"cue ", b"JUNK"]) if mode == "right" else b""
    pad = b"\0" if len(audio) % 2 and after else b""
    riff_size = rng.choice([None, 0xFFFFFFFF, 0])
    body = b"WAVE" + fmt_chunk(encoding, channels, extensible=rng.random() < 0.2) + before + b"data" + struct.pack("<I", size) + audio + pad + after
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body, f"data size {mode}", mode, after


def rf64(rng, encoding, channels, audio):
    mode = rng.choice(["right", "unknown", "too large"])
    size = {"right": len(audio), "unknown": (1 << 64) - 1, "too large": 3 << 30}[mode]
    after = random_chunks(rng, lambda cid, n: filler(cid, n), [b"LIST", b"JUNK"]) if mode == "right" else b""
    pad = b"\0" if len(audio) % 2 and after else b""
    rest = fmt_chunk(encoding, channels) + b"data" + struct.pack("<I", 0xFFFFFFFF) + audio + pad + after
    ds64 = chunk(b"ds64", struct.pack("<QQQI", 4 + 36 + len(rest), size, len(audio) // (encoding.width * channels), 0))
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + rest, f"ds64 size {mode}", mode, after


def wave64(rng, encoding, channels, audio):
    mode = rng.choice(["right", "too large"])
    data = corpus.guid(b"data", corpus.W64_TAIL) + struct.pack("<Q", 24 + len(audio) + (0 if mode == "right" else 3 << 30)) + audio
    data += b"\0" * (-len(data) % 8)
    after = w64_chunk(b"junk", b"j" * rng.choice([8, 1000])) if mode == "right" and rng.random() < 0.5 else b""
    body = corpus.W64_WAVE + w64_chunk(b"fmt ", fmt_chunk(encoding, channels)[8:]) + data + after
    return corpus.W64_RIFF + struct.pack("<Q", 24 + len(body)) + body, f"data size {mode}", mode, after


def au(rng, encoding, channels, audio):
    mode = rng.choice(["right", "unknown"])
    kind = 6 if encoding.is_float else {16: 3, 24: 4}[encoding.bits]
    head = b".snd" + struct.pack(">IIIII", 32, len(audio) if mode == "right" else 0xFFFFFFFF, kind, RATE, channels) + b"\0" * 8
    return head + audio, f"data size {mode}", mode, b""


def aiff(rng, encoding, channels, audio):
    frames = len(audio) // (encoding.width * channels)
    comm = struct.pack(">hIh", channels, frames, encoding.bits) + extended(RATE)
    kind, head = (b"AIFC", aiff_chunk(b"FVER", struct.pack(">I", 0xA2805140))) if encoding.is_float else (b"AIFF", b"")
    if encoding.is_float:
        comm += b"fl32" + b"\x0bFloat 32bit"
    after = random_chunks(rng, lambda cid, n: aiff_chunk(cid, b"n" * n), [b"ANNO", b"NAME"])
    body = kind + head + aiff_chunk(b"COMM", comm) + aiff_chunk(b"SSND", struct.pack(">II", 0, 0) + audio) + after
    return b"FORM" + struct.pack(">I", len(body)) + body, "SSND", "right", after


def flac(rng, encoding, channels, audio, folder, name):
    """Encoded by sox: to a file (its total written) or down a pipe (total 0)."""
    command = ["sox", "-V1", "-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", str(encoding.bits), "-c", str(channels), "-"]
    if rng.random() < 0.5:
        target = os.path.join(folder, name + ".encoded.flac")
        subprocess.run(command + [target], input=audio, check=True)
        with open(target, "rb") as f:
            data = f.read()
        os.remove(target)
        return data, "total given", "right", b""
    written = subprocess.run(command + ["-t", "flac", "-"], input=audio, check=True, capture_output=True)
    return written.stdout, "total 0", "unknown", b""


CONTAINERS = [("wav", ".wav", riff), ("wav", ".wav", rf64), ("w64", ".w64", wave64), ("au", ".au", au), ("aiff", ".aiff", aiff), ("flac", ".flac", flac)]
NOT_STREAMABLE = {"aiff"}


def make(seed, index, folder):
    rng = random.Random(seed * 100003 + index)
    container, extension, build = rng.choice(CONTAINERS)
    encoding = rng.choice([e for e in ENCODINGS if not (container == "flac" and e.is_float)])
    channels = rng.choice([1, 2])
    frames = rng.randrange(1500, 6000)
    audio, floats = random_audio(rng, encoding, channels, frames, big_endian=container in ("au", "aiff"))
    name = "%04d" % index
    if build is flac:
        data, layout, size, after = flac(rng, encoding, channels, audio, folder, name)
    else:
        data, layout, size, after = build(rng, encoding, channels, audio)
    kind = build.__name__
    frame_bytes = encoding.width * channels

    # A size past the samples there are is a file cut short: refused.
    truth, cut_short, cut = floats, size == "too large", ""
    start = data.find(audio) if container != "flac" else -1
    if rng.random() < 0.3:
        if container == "flac":
            at = rng.randrange(len(data) // 2, len(data))
            # Only the frames decoded before the cut, which this test does not know.
            truth, cut_short = None, size == "right"
        else:
            at = rng.randrange(start + len(audio) // 2, len(data))
            if at < start + len(audio):
                truth = floats[: (at - start) // frame_bytes * channels * 4]
                cut_short = size in ("right", "too large")
        data = data[:at]
        cut = ", cut at byte %d" % at
    description = "%s %s, %s, %s ch, %s%s" % (container.upper(), kind, encoding.name, channels, layout, cut)
    return Made(name + extension, container, description, data, channels, truth, cut_short)


# ---------------------------------------------------------------- reading
def run(command, data=None):
    """Float frames a reader wrote, or REFUSED/HUNG and what it said."""
    try:
        result = subprocess.run(command, input=data, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return HUNG, "still running after %d s" % TIMEOUT
    said = result.stderr.decode(errors="replace").strip()
    if result.returncode != 0:
        return (REFUSED if result.returncode == 1 or not command[0].endswith("vazezav-render") else "exit %d" % result.returncode), said
    return result.stdout, said


def canonical(program, profile, folder, name, truth, channels):
    """The tool's render of a plain float WAV of exactly these frames."""
    path = os.path.join(folder, name + ".truth.wav")
    with open(path, "wb") as f:
        f.write(corpus.chunk(b"RIFF", b"WAVE" + fmt_chunk(corpus.Encoding("float", 32, True), channels) + chunk(b"data", truth)))
    out = run([program, "--quiet", "--profile", profile, path, "-", "--format", "raw", "--float"])[0]
    os.remove(path)
    return out


def read_all(program, sndfile, profile, folder, made):
    path = os.path.join(folder, made.name)
    with open(path, "wb") as f:
        f.write(made.data)
    tool = [program, "--quiet", "--profile", profile]
    row = {
        "tool disk": run(tool + [path, "-", "--format", "raw", "--float"]),
        "tool pipe": run(tool + ["-", "-", "--format", "raw", "--float"], made.data),
        "sox disk": run(["sox", "-V1", path, "-t", "f32", "-"]),
        "sox pipe": run(["sox", "-V1", "-t", made.container, "-", "-t", "f32", "-"], made.data),
        "libsndfile disk": run([sndfile, path]),
    }
    expected = canonical(program, profile, folder, made.name, made.truth, made.channels) if made.truth is not None else None
    os.remove(path)
    return made, row, expected


def frames_of(result, channels):
    output, _ = result
    return output if isinstance(output, str) else len(output) // (4 * channels)


def problems_of(made, row, expected):
    problems = []
    for where in ("disk", "pipe"):
        output, said = row["tool " + where]
        if output == HUNG or (isinstance(output, str) and output != REFUSED):
            problems.append("%s: %s (%s)" % (where, output, said))
        elif output == REFUSED:
            if len(said.splitlines()) != 1:
                problems.append("%s: refused in %d lines, not one: %r" % (where, len(said.splitlines()), said))
        elif made.cut_short:
            problems.append("%s: read %d frames of a file cut short" % (where, frames_of(row["tool " + where], made.channels)))
        elif expected is not None and output != expected:
            problems.append("%s: read %d frames, not the %d written%s" % (where, frames_of(row["tool " + where], made.channels),
                                                                          len(made.truth) // (4 * made.channels),
                                                                          "" if len(output) != len(expected) else " (other samples)"))
    disk, pipe = row["tool disk"][0], row["tool pipe"][0]
    # libFLAC reports a FLAC without a total that is cut inside a frame as
    # "lost sync" when it reads a file, and ends a stream quietly before the
    # cut frame: refused from disk, its whole frames read from a pipe.
    flac_cut_in_a_frame = made.container == "flac" and made.truth is None and not made.cut_short
    if made.container not in NOT_STREAMABLE and (disk == REFUSED) != (pipe == REFUSED) and not (flac_cut_in_a_frame and disk == REFUSED):
        problems.append("disk %s, pipe %s" % ("refused" if disk == REFUSED else "read", "refused" if pipe == REFUSED else "read"))
    elif made.container not in NOT_STREAMABLE and disk != REFUSED and disk != pipe:
        problems.append("disk and pipe read other samples")
    if made.container in NOT_STREAMABLE and pipe != REFUSED:
        problems.append("pipe: read a container a stream cannot carry")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("sndfile_read")
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="keep the files that fail in this folder")
    args = parser.parse_args()

    references = ["sox disk", "sox pipe", "libsndfile disk"]
    tally = {}
    differences = {r: [] for r in references}
    failures = []
    with tempfile.TemporaryDirectory() as folder, ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        profile = os.path.join(folder, "room.xml")
        noise = os.path.join(folder, "noise.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", str(RATE), "-c", "1", noise, "synth", "2", "whitenoise", "vol", "0.01"], check=True)
        subprocess.run([args.program, "--quiet", noise, os.path.join(folder, "learned.wav"), "--noise", "0:2", "--save-profile", profile],
                       check=True, capture_output=True)
        made = [make(args.seed, i, folder) for i in range(args.count)]
        for made_file, row, expected in pool.map(lambda m: read_all(args.program, args.sndfile_read, profile, folder, m), made):
            counts = tally.setdefault(made_file.container, {"files": 0, "read": 0, "refused": 0, **{r: 0 for r in references}})
            counts["files"] += 1
            counts["refused" if row["tool disk"][0] == REFUSED else "read"] += 1
            tool = frames_of(row["tool disk"], made_file.channels)
            for reference in references:
                theirs = frames_of(row[reference], made_file.channels)
                if theirs != tool:
                    counts[reference] += 1
                    differences[reference].append("%s: tool %s, %s %s" % (made_file.description, tool, reference, theirs))
            for problem in problems_of(made_file, row, expected):
                failures.append("%s (%s): %s" % (made_file.name, made_file.description, problem))
                if args.keep:
                    os.makedirs(args.keep, exist_ok=True)
                    with open(os.path.join(args.keep, made_file.name), "wb") as f:
                        f.write(made_file.data)

    print("| container | files | tool reads | tool refuses | %s |" % " | ".join("differs from " + r for r in references))
    print("|---|---|---|---|" + "---|" * len(references))
    for container, c in sorted(tally.items()):
        print("| %s | %d | %d | %d | %s |" % (container, c["files"], c["read"], c["refused"], " | ".join(str(c[r]) for r in references)))
    for reference in references:
        for line in differences[reference][:3]:
            print("  " + line)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d files (seed %d), %d failures" % (args.count, args.seed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
