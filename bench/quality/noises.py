"""Stationary test noises, seeded, and the mixtures built from them.

A mixture is LEAD seconds of noise alone (what the profile is learned
from, as a user would press LEARN NOISE on a pause), then the utterance
in that noise, then TRAIL seconds of noise alone (where the noise-only
cut and the residual noise's texture are measured). The noise runs on
unbroken through all three.
"""

import zlib

import numpy as np

from speech import RATE

NOISES = ("white", "pink", "brown", "hum+hiss")
SNRS = (0, 5, 10)

# The engine learns from one second of hops plus one 1024-sample frame
# (1.019 s at 48 kHz); the lead is a little longer than that.
LEAD = 1.05
TRAIL = 1.0

SHAPING_FLOOR_HZ = 20.0  # pink and brown are flat below this, so no infrasound dominates their power
HUM_HZ = 50.0
HUM_TOP_HZ = 1000.0
HISS_DB = -15.0  # hiss power relative to the hum's


def make(kind, frames, seed):
    """`frames` samples of a noise, float64, unit RMS."""
    rng = np.random.default_rng(seed)
    if kind == "white":
        noise = rng.standard_normal(frames)
    elif kind in ("pink", "brown"):
        noise = _shaped(rng.standard_normal(frames), 1.0 if kind == "pink" else 2.0)
    elif kind == "hum+hiss":
        t = np.arange(frames) / RATE
        hum = np.zeros(frames)
        for k in range(1, int(HUM_TOP_HZ / HUM_HZ) + 1):
            # Harmonic amplitudes fall as 1/k (6 dB per octave).
            hum += np.sin(2 * np.pi * HUM_HZ * k * t + rng.uniform(0, 2 * np.pi)) / k
        hum /= np.sqrt(np.mean(hum**2))
        noise = hum + 10 ** (HISS_DB / 20) * rng.standard_normal(frames)
    else:
        raise ValueError(f"unknown noise {kind!r}")
    return noise / np.sqrt(np.mean(noise**2))


def _shaped(white, exponent):
    """White noise given a power spectrum falling as 1/f**exponent (1: pink,
    2: brown), flat below SHAPING_FLOOR_HZ, without DC."""
    spectrum = np.fft.rfft(white)
    freqs = np.fft.rfftfreq(len(white), 1 / RATE)
    gain = np.maximum(freqs, SHAPING_FLOOR_HZ) ** (-exponent / 2)
    gain[0] = 0.0
    return np.fft.irfft(spectrum * gain, len(white))


class Mixture:
    """One utterance in one noise at one SNR. The SNR is the speech's active
    level (its pauses left out, see speech.active_power) over the noise's
    mean power."""

    def __init__(self, utterance, noise_kind, snr, seed):
        self.utterance = utterance
        self.noise_kind = noise_kind
        self.snr = snr
        self.lead = round(LEAD * RATE)
        self.speech_end = self.lead + len(utterance.samples)
        frames = self.speech_end + round(TRAIL * RATE)

        self.clean = np.zeros(frames)
        self.clean[self.lead : self.speech_end] = utterance.samples
        noise = make(noise_kind, frames, seed) * np.sqrt(utterance.active_power / 10 ** (snr / 10))
        # The engine takes float32 as a host hands it; every metric compares
        # against the same rounded samples.
        self.noisy = (self.clean + noise).astype(np.float32)

    @property
    def label(self):
        return f"{self.utterance.name} in {self.noise_kind} at {self.snr:g} dB"


def build(utterances, noises=NOISES, snrs=SNRS):
    """Every utterance in every noise at every SNR. Each pair of utterance and
    noise has its own noise, seeded by their names: the same at every SNR and
    in the full and the quick set."""
    return [
        Mixture(utterance, kind, snr, zlib.crc32(f"{utterance.name} {kind}".encode()))
        for utterance in utterances
        for kind in noises
        for snr in snrs
    ]
