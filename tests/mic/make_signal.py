"""Writes the stand-in mic's test signal: steady noise (a room's hiss and
hum) with speech-like bursts of harmonic tones, 48 kHz mono float WAV.

    make_signal.py OUT.wav SECONDS [--noise-only] [--noise-db DB] [--seed N]
"""
import argparse

import numpy as np
from scipy.io import wavfile

RATE = 48000


def noise(n, level_db, rng):
    # White noise shaped a little towards the low end, as a room sounds.
    white = rng.standard_normal(n)
    shaped = np.convolve(white, [0.6, 0.3, 0.1], mode="same")
    shaped *= 10 ** (level_db / 20) / np.sqrt(np.mean(shaped**2))
    return shaped


# Half-second "syllables" of a voice-like harmonic tone, one every 1.25 s.
BURST_FIRST, BURST_PERIOD, BURST_LENGTH = int(0.6 * RATE), int(1.25 * RATE), int(0.5 * RATE)


def burst_starts(n):
    """Where each burst of a signal of n samples starts."""
    return list(range(BURST_FIRST, n - BURST_LENGTH, BURST_PERIOD))


def bursts(n, rng):
    t = np.arange(n) / RATE
    out = np.zeros(n)
    length = BURST_LENGTH
    for start in burst_starts(n):
        f0 = rng.uniform(110, 220)
        seg = t[start : start + length] - t[start]
        tone = sum(np.sin(2 * np.pi * f0 * k * seg) / k for k in range(1, 6))
        envelope = np.sin(np.pi * np.arange(length) / length) ** 2
        out[start : start + length] += 0.25 * tone * envelope
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("seconds", type=float)
    parser.add_argument("--noise-only", action="store_true")
    parser.add_argument("--noise-db", type=float, default=-40.0)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    n = int(args.seconds * RATE)
    signal = noise(n, args.noise_db, rng)
    if not args.noise_only:
        signal += bursts(n, rng)
    wavfile.write(args.out, RATE, signal.astype(np.float32))


if __name__ == "__main__":
    main()
