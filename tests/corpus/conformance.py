#!/usr/bin/env python3
"""The conformance corpus: every file of corpus.py is read by vazezav-render
from disk (with --spectrogram) and from standard input (a pipe), and by sox
the same two ways. The tool must read as many frames as sox, or refuse in
one line where sox refuses. Where sox is known to read something other
than the samples (SOX_MISREADS says why), the tool must read the frames
that were written. With --ffmpeg, ffmpeg's counts are added to the table
(for reports; ffmpeg is not needed to pass).

    conformance.py PROGRAM [--ffmpeg] [--table FILE]
"""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

# Rows where sox does not read the samples written, and why; there the tool
# must read the frames written, as ffmpeg does.
SOX_MISREADS = {
    # sox takes a Wave64 file's data to the end of the file, over the chunk after it.
    "W64, chunk after data": "reads the chunk after the data as audio",
    # A data size of 0 is what a writer that could not go back leaves; sox reads nothing.
    "data size 0, as left unfinished": "reads no frames",
}

# Rows where the tool refuses in one line what sox reads: a data size left
# unknown runs the samples into the chunk after them, and where that ends
# inside a frame the file is taken for one cut short (a writer that died),
# from a pipe and from disk alike; sox reads the chunk as audio.
TOOL_REFUSES = {"data size unknown, LIST after"}

# Containers a stream cannot carry: they are refused in one line on standard input.
NOT_STREAMABLE = {"aiff", "caf"}

REFUSED = "refused"
HUNG = "hung"
# Seconds any one reading may take: each file is a quarter of a second long.
TIMEOUT = 30


def frames_or_refusal(command, data, channels):
    """Runs a reader that writes 32-bit floats to standard output; its frames,
    or REFUSED with what it said."""
    try:
        result = subprocess.run(command, input=data, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return HUNG, "still running after %d s" % TIMEOUT
    bytes_out = len(result.stdout)
    if result.returncode != 0:
        return REFUSED, result.stderr.decode(errors="replace").strip()
    return bytes_out // (4 * channels), result.stderr.decode(errors="replace").strip()


def run_case(program, profile, folder, index, case, with_ffmpeg):
    name = os.path.join(folder, "%03d%s" % (index, case.extension))
    data = case.make()
    with open(name, "wb") as f:
        f.write(data)
    ch = case.channels
    tool = [program, "--quiet", "--profile", profile]
    picture = os.path.join(folder, "%03d.png" % index)
    row = {
        "tool disk": frames_or_refusal(tool + [name, "-", "--format", "raw", "--float", "--spectrogram", picture], None, ch),
        "tool pipe": frames_or_refusal(tool + ["-", "-", "--format", "raw", "--float"], data, ch),
        "sox disk": frames_or_refusal(["sox", "-V1", name, "-t", "f32", "-"], None, ch),
        "sox pipe": frames_or_refusal(["sox", "-V1", "-t", case.container, "-", "-t", "f32", "-"], data, ch),
    }
    if with_ffmpeg:
        row["ffmpeg disk"] = frames_or_refusal(["ffmpeg", "-v", "error", "-i", name, "-f", "f32le", "-"], None, ch)
        row["ffmpeg pipe"] = frames_or_refusal(["ffmpeg", "-v", "error", "-i", "pipe:0", "-f", "f32le", "-"], data, ch)
    os.remove(name)
    return case, row, os.path.exists(picture)


def check(case, row, pictured):
    """What is wrong with a row, if anything."""
    problems = []
    for where in ("disk", "pipe"):
        frames, said = row["tool " + where]
        expected, _ = row["sox " + where]
        if case.case in SOX_MISREADS:
            expected = corpus.FRAMES
        if frames == HUNG:
            problems.append("%s: %s" % (where, said))
        elif frames == REFUSED:
            lines = said.splitlines()
            allowed = expected == REFUSED or case.case in TOOL_REFUSES or (where == "pipe" and case.container in NOT_STREAMABLE)
            if not allowed:
                problems.append("%s: refused where sox reads %s frames: %s" % (where, expected, said))
            elif len(lines) != 1:
                problems.append("%s: refused in %d lines, not one: %r" % (where, len(lines), said))
        elif frames != expected:
            problems.append("%s: read %s frames, sox %s" % (where, frames, expected))
    if row["tool disk"][0] != REFUSED and not pictured:
        problems.append("disk: no spectrogram written")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--ffmpeg", action="store_true", help="add ffmpeg's counts to the table")
    parser.add_argument("--table", help="also write the table to this file")
    args = parser.parse_args()

    columns = ["tool disk", "tool pipe", "sox disk", "sox pipe"] + (["ffmpeg disk", "ffmpeg pipe"] if args.ffmpeg else [])
    lines = ["| format | case | encoding | ch | " + " | ".join(columns) + " |", "|" + "---|" * (len(columns) + 4)]
    failures = []
    with tempfile.TemporaryDirectory() as folder, ThreadPoolExecutor(max_workers=2) as pool:
        # A profile, so that the engine removes noise as it would in use.
        profile = os.path.join(folder, "room.xml")
        learned_from = os.path.join(folder, "learn.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", str(corpus.RATE), "-c", "1", learned_from, "synth", "2", "whitenoise", "vol", "0.01"],
                       check=True)
        subprocess.run([args.program, "--quiet", learned_from, os.path.join(folder, "learned.wav"), "--noise", "0:2",
                        "--save-profile", profile], check=True, capture_output=True)
        jobs = [pool.submit(run_case, args.program, profile, folder, i, case, args.ffmpeg) for i, case in enumerate(corpus.cases())]
        for job in jobs:
            case, row, pictured = job.result()
            cells = [str(row[c][0]) for c in columns]
            lines.append("| %s | %s | %s | %d | %s |" % (case.container, case.case, case.encoding.name, case.channels, " | ".join(cells)))
            for problem in check(case, row, pictured):
                failures.append("%s, %s, %s, %d ch: %s" % (case.container, case.case, case.encoding.name, case.channels, problem))

    table = "\n".join(lines)
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table + "\n")
    for failure in failures:
        print("FAIL: " + failure)
    print("%d files, %d failures" % (len(jobs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
