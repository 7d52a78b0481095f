"""Measures a take of the stand-in mic: a stereo float WAV whose left
channel is the mic's input (the stand-in source) and whose right channel is
vazezav_mic's output, recorded side by side in one graph cycle.

    analyse.py cut TAKE.wav             floor cut and speech-peak change (dB)
    analyse.py delay TAKE.wav           the output's delay against the input, samples
    analyse.py same TAKE.wav RENDER PROFILE AMOUNT SENSITIVITY [MODE]
                                        output equal, sample for sample, to
                                        vazezav-render --keep-latency --float
                                        (--mode MODE, gate unless given)
Prints one line of figures; exits 1 when a take fails its check.
"""
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_signal import BURST_LENGTH, burst_starts  # noqa: E402

# pw-record's and parecord's WAVs carry a LIST chunk that scipy names and skips.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

LATENCY = 1024
HOP = 256
# Speech edges and the engine's frame of smear are left out of both measures.
MARGIN = 2048


def read_take(path):
    rate, data = wavfile.read(path)
    if data.ndim != 2 or data.shape[1] != 2:
        sys.exit(f"{path}: expected a stereo take")
    return rate, data[:, 0].astype(np.float64), data[:, 1].astype(np.float64)


# Exit status of a take the graph spoiled, to be taken again.
SPOILED = 2


def file_start(x):
    """Where the played file starts and ends in the take's input. pw-play on
    a loaded machine can miss graph cycles: the stand-in mic then gives a run
    of zeros inside the file, and the take's two paths need not miss the same
    cycles, so such a take says nothing of the engine and is taken again."""
    nonzero = np.flatnonzero(x != 0)
    if len(nonzero) == 0:
        sys.exit("the take holds no input")
    start, end = int(nonzero[0]), int(nonzero[-1]) + 1
    dropped = np.count_nonzero(x[start:end] == 0)
    if dropped > 16:
        print(f"the stand-in mic dropped {dropped} samples inside the file (missed graph cycles): take again")
        sys.exit(SPOILED)
    return start, end


def db(value):
    return 10 * np.log10(max(value, 1e-30))


def cut(path):
    _, x, y = read_take(path)
    start, end = file_start(x)
    n = end - start
    starts = burst_starts(n)
    # Noise-only stretches: before the first burst and between bursts.
    edges = [0] + [s for b in starts for s in (b, b + BURST_LENGTH)] + [n]
    quiet = [(edges[i] + MARGIN, edges[i + 1] - MARGIN) for i in range(0, len(edges) - 1, 2)]
    quiet = [(a, b) for a, b in quiet if b - a > HOP]
    power_in = np.mean(np.concatenate([x[start + a : start + b] for a, b in quiet]) ** 2)
    power_out = np.mean(np.concatenate([y[start + a + LATENCY : start + b + LATENCY] for a, b in quiet]) ** 2)
    floor_cut = db(power_in) - db(power_out)

    changes = []
    for b in starts:
        peak_in = np.max(np.abs(x[start + b : start + b + BURST_LENGTH]))
        peak_out = np.max(np.abs(y[start + b + LATENCY : start + b + BURST_LENGTH + LATENCY]))
        changes.append(20 * np.log10(peak_out / peak_in))
    worst = max(changes, key=abs)
    print(f"floor {db(power_in) / 1:.1f} -> {db(power_out):.1f} dBFS: cut {floor_cut:.1f} dB; speech peaks move {worst:+.2f} dB at most")
    return floor_cut >= 8.0 and abs(worst) <= 1.5


def delay(path):
    _, x, y = read_take(path)
    start, end = file_start(x)
    a, b = x[start:end], y[start : end + 4 * LATENCY]
    size = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    correlation = np.fft.irfft(np.fft.rfft(b, size) * np.conj(np.fft.rfft(a, size)), size)
    lag = int(np.argmax(correlation[: 8 * LATENCY]))
    exact = np.array_equal(y[start + lag : end + lag], x[start:end])
    print(f"delay {lag} samples; output {'equals' if exact else 'differs from'} the input delayed by it")
    return lag == LATENCY


def render(tool, profile, amount, sensitivity, mode, samples, folder):
    source, rendered = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
    wavfile.write(source, 48000, samples.astype(np.float32))
    subprocess.run([tool, "--profile", profile, "--keep-latency", "--float", "--amount", amount,
                    "--sensitivity", sensitivity, "--mode", mode, source, rendered], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return wavfile.read(rendered)[1].astype(np.float64)


def same(path, tool, profile, amount, sensitivity, mode="gate"):
    _, x, y = read_take(path)
    start, end = file_start(x)
    # The engine has heard nothing but digital silence for well over a frame
    # before the file, so its state there is all zeros, as a fresh engine's
    # is; only the phase of its hops against the take is unknown. The smooth
    # rule's history is not cleared by silence: its takes must come from an
    # engine prepared afresh.
    origin = start - 2 * LATENCY
    if origin < HOP or np.any(x[origin - HOP : start] != 0):
        sys.exit("the take needs silence before the file")
    stop = end + 2 * LATENCY
    with tempfile.TemporaryDirectory() as folder:
        first = render(tool, profile, amount, sensitivity, mode, x[origin:stop], folder)
        shift = (int(np.flatnonzero(y[origin:stop] != 0)[0]) - int(np.flatnonzero(first != 0)[0])) % HOP
        # The phase that lines the first sound up, either way round.
        for k in dict.fromkeys([(HOP - shift) % HOP, shift]):
            expected = first if k == 0 else render(tool, profile, amount, sensitivity, mode, x[origin - k : stop], folder)
            got = y[origin - k : stop]
            if np.array_equal(expected.astype(np.float32), got.astype(np.float32)):
                print(f"output equals vazezav-render's, sample for sample, over {len(got)} samples (hop phase {k})")
                return True
        diff = np.max(np.abs(first - y[origin:stop]))
        print(f"output differs from vazezav-render's at every hop phase (largest difference {diff:.3g})")
        return False


def main():
    checks = {"cut": cut, "delay": delay, "same": same}
    if len(sys.argv) < 3 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    sys.exit(0 if checks[sys.argv[1]](*sys.argv[2:]) else 1)


if __name__ == "__main__":
    main()
