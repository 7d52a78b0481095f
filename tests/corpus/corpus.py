"""Valid but unusual audio files, written byte by byte: the layouts that
writers really leave behind (sizes left "unknown", chunks before and after
the samples, odd sizes, 64-bit containers). Each file holds the same test
signal, so the number of frames a reader finds says whether it found the
samples, and only them.
"""

import math
import os
import struct
import subprocess
import tempfile
from dataclasses import dataclass, field

RATE = 48000
FRAMES = 12001  # odd, so 24-bit mono data has an odd size


@dataclass(frozen=True)
class Encoding:
    name: str
    bits: int
    is_float: bool

    @property
    def width(self):
        return self.bits // 8


ENCODINGS = [Encoding("16-bit", 16, False), Encoding("24-bit", 24, False), Encoding("float", 32, True)]
CHANNELS = [1, 2]


def signal(channels):
    """A quiet tone over a little noise, as floats, frame after frame."""
    seed = 12345
    values = []
    for i in range(FRAMES):
        for ch in range(channels):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed / 0x7FFFFFFF - 0.5) * 0.02
            values.append(0.25 * math.sin(2 * math.pi * (440 + 110 * ch) * i / RATE) + noise)
    return values


def samples(encoding, channels, big_endian=False):
    order = ">" if big_endian else "<"
    values = signal(channels)
    if encoding.is_float:
        return struct.pack(order + "%df" % len(values), *values)
    scale = 1 << (encoding.bits - 1)
    ints = [max(-scale, min(scale - 1, round(v * scale))) for v in values]
    if encoding.bits == 16:
        return struct.pack(order + "%dh" % len(ints), *ints)
    out = bytearray()
    for v in ints:
        b = (v & 0xFFFFFF).to_bytes(3, "big" if big_endian else "little")
        out += b
    return bytes(out)


# ---------------------------------------------------------------- RIFF WAV
def chunk(cid, body, size=None, pad=True):
    """A RIFF chunk; `size` overrides the size field (for "unknown")."""
    data = cid + struct.pack("<I", len(body) if size is None else size) + body
    if pad and len(body) % 2:
        data += b"\0"
    return data


def fmt_chunk(encoding, channels, extensible=False):
    block = encoding.width * channels
    tag = 0xFFFE if extensible else (3 if encoding.is_float else 1)
    body = struct.pack("<HHIIHH", tag, channels, RATE, RATE * block, block, encoding.bits)
    if extensible:
        sub = struct.pack("<IHH", 3 if encoding.is_float else 1, 0x0000, 0x0010) + bytes.fromhex("800000aa00389b71")
        body += struct.pack("<HHI", 22, encoding.bits, 0x4 if channels == 1 else 0x3) + sub
    return chunk(b"fmt ", body)


def filler(cid, size):
    return chunk(cid, bytes((i * 7) & 0xFF for i in range(size)))


LIST_INFO = chunk(b"LIST", b"INFO" + chunk(b"ICMT", b"x" * 4090))
ID3 = chunk(b"id3 ", b"ID3\x04\0\0\0\0\0\x10" + b"\0" * 16)
CUE = chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 100))


def wav(encoding, channels, before=b"", after=b"", riff_size=None, data_size=None, pad=True, extensible=False):
    audio = samples(encoding, channels)
    data = chunk(b"data", audio, size=data_size, pad=pad)
    body = b"WAVE" + fmt_chunk(encoding, channels, extensible) + before + data + after
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def rf64(encoding, channels, after=b""):
    audio = samples(encoding, channels)
    rest = fmt_chunk(encoding, channels) + chunk(b"data", audio, size=0xFFFFFFFF) + after
    ds64_body = struct.pack("<QQQI", 4 + 36 + len(rest), len(audio), FRAMES, 0)
    body = b"WAVE" + chunk(b"ds64", ds64_body) + rest
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


# ---------------------------------------------------------------- Wave64
def guid(prefix, tail):
    return prefix + bytes.fromhex(tail)


W64_TAIL = "f3acd3118cd100c04f8edb8a"
W64_RIFF = bytes.fromhex("726966662e91cf11a5d628db04c10000")
W64_WAVE = bytes.fromhex("77617665f3acd3118cd100c04f8edb8a")


def w64_chunk(name, body):
    data = guid(name, W64_TAIL) + struct.pack("<Q", 24 + len(body)) + body
    return data + b"\0" * (-len(data) % 8)


def w64(encoding, channels, after=b""):
    audio = samples(encoding, channels)
    body = W64_WAVE + w64_chunk(b"fmt ", fmt_chunk(encoding, channels)[8:]) + w64_chunk(b"data", audio) + after
    return W64_RIFF + struct.pack("<Q", 24 + len(body)) + body


# ---------------------------------------------------------------- AIFF
def extended(value):
    """An 80-bit IEEE extended number, as AIFF gives its sample rate."""
    exponent = int(math.floor(math.log2(value)))
    mantissa = int(value * (1 << (63 - exponent)))
    return struct.pack(">HQ", exponent + 16383, mantissa)


def aiff_chunk(cid, body):
    data = cid + struct.pack(">I", len(body)) + body
    return data + (b"\0" if len(body) % 2 else b"")


def aiff(encoding, channels, after=b""):
    audio = samples(encoding, channels, big_endian=True)
    comm = struct.pack(">hIh", channels, FRAMES, encoding.bits) + extended(RATE)
    if encoding.is_float:
        kind, comm = b"AIFC", comm + b"fl32" + b"\x0bFloat 32bit"
        head = aiff_chunk(b"FVER", struct.pack(">I", 0xA2805140))
    else:
        kind, head = b"AIFF", b""
    body = kind + head + aiff_chunk(b"COMM", comm) + aiff_chunk(b"SSND", struct.pack(">II", 0, 0) + audio) + after
    return b"FORM" + struct.pack(">I", len(body)) + body


AIFF_AFTER = aiff_chunk(b"ANNO", b"a note after the samples " * 40) + aiff_chunk(b"NAME", b"take 1")


# ---------------------------------------------------------------- CAF
def caf(encoding, channels):
    audio = samples(encoding, channels, big_endian=True)
    flags = 1 if encoding.is_float else 0  # big-endian
    desc = struct.pack(">dIIIIII", float(RATE), 0x6C70636D, flags, encoding.width * channels, 1, channels, encoding.bits)
    return (b"caff" + struct.pack(">HH", 1, 0) + b"desc" + struct.pack(">q", len(desc)) + desc
            + b"data" + struct.pack(">q", -1) + struct.pack(">I", 0) + audio)


# ---------------------------------------------------------------- FLAC (by sox)
def flac(encoding, channels, tags=False):
    raw = samples(encoding, channels)
    base = ["sox", "-V1", "-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", str(encoding.bits),
            "-c", str(channels), "-"]
    if tags:
        # From a file to a file, so that its total is written; with comments.
        with tempfile.TemporaryDirectory() as folder:
            source, target = os.path.join(folder, "in.raw"), os.path.join(folder, "out.flac")
            with open(source, "wb") as f:
                f.write(raw)
            subprocess.run(base[:-1] + [source, "--comment", "Title=take 1", "--add-comment", "Artist=a tester", target], check=True)
            with open(target, "rb") as f:
                return f.read()
    # Written to a pipe from a pipe: its total stays 0 ("unknown").
    writer = subprocess.Popen(base + ["-t", "flac", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out, _ = writer.communicate(raw)
    return out


@dataclass
class Case:
    container: str  # sox's name for it
    case: str
    encoding: Encoding
    channels: int
    make: object = field(repr=False)
    extension: str = ".wav"


def cases():
    big = lambda name, size: filler(name, size)
    for enc in ENCODINGS:
        for ch in CHANNELS:
            def add(container, name, make, extension):
                return Case(container, name, enc, ch, make, extension)

            yield add("wav", "plain", lambda e=enc, c=ch: wav(e, c), ".wav")
            yield add("wav", "RIFF size unknown, LIST after data", lambda e=enc, c=ch: wav(e, c, after=LIST_INFO, riff_size=0xFFFFFFFF), ".wav")
            yield add("wav", "RIFF size 0, LIST after data", lambda e=enc, c=ch: wav(e, c, after=LIST_INFO, riff_size=0), ".wav")
            yield add("wav", "data size unknown", lambda e=enc, c=ch: wav(e, c, riff_size=0xFFFFFFFF, data_size=0xFFFFFFFF), ".wav")
            yield add("wav", "data size 0, as left unfinished", lambda e=enc, c=ch: wav(e, c, riff_size=0, data_size=0), ".wav")
            yield add("wav", "data size unknown, LIST after", lambda e=enc, c=ch: wav(e, c, after=LIST_INFO, riff_size=0xFFFFFFFF, data_size=0xFFFFFFFF), ".wav")
            yield add("wav", "LIST, id3, cue after data", lambda e=enc, c=ch: wav(e, c, after=LIST_INFO + ID3 + CUE), ".wav")
            yield add("wav", "1 KB JUNK before data", lambda e=enc, c=ch: wav(e, c, before=big(b"JUNK", 1024)), ".wav")
            yield add("wav", "60 KB bext before data", lambda e=enc, c=ch: wav(e, c, before=big(b"bext", 60 * 1024)), ".wav")
            yield add("wav", "4 MB iXML before data", lambda e=enc, c=ch: wav(e, c, before=big(b"iXML", 4 << 20)), ".wav")
            if (enc.width * ch) % 2:
                yield add("wav", "odd data size, pad byte, LIST after", lambda e=enc, c=ch: wav(e, c, after=LIST_INFO), ".wav")
                yield add("wav", "odd data size, no pad byte", lambda e=enc, c=ch: wav(e, c, pad=False), ".wav")
            yield add("wav", "WAVE_FORMAT_EXTENSIBLE", lambda e=enc, c=ch: wav(e, c, extensible=True, after=LIST_INFO), ".wav")
            yield add("wav", "RF64 with ds64, LIST after", lambda e=enc, c=ch: rf64(e, c, after=LIST_INFO), ".wav")
            yield add("w64", "W64, chunk after data", lambda e=enc, c=ch: w64(e, c, after=w64_chunk(b"junk", b"j" * 1000)), ".w64")
            yield add("aiff", "AIFF/AIFC, chunks after SSND", lambda e=enc, c=ch: aiff(e, c, after=AIFF_AFTER), ".aiff")
            yield add("caf", "CAF, data size -1", lambda e=enc, c=ch: caf(e, c), ".caf")
            if not enc.is_float:
                yield add("flac", "FLAC, total 0", lambda e=enc, c=ch: flac(e, c), ".flac")
                yield add("flac", "FLAC, with tags", lambda e=enc, c=ch: flac(e, c, tags=True), ".flac")
