"""Speech-quality measures, each written from the paper that defines it.
Signals are float64 numpy arrays at 48 kHz unless a function says
otherwise; `clean` is the speech alone, `x` the noisy or cleaned signal,
sample-aligned with it.
"""

import numpy as np
import scipy.signal

from speech import RATE


def snr_db(clean, x):
    """Global SNR of x against clean: signal energy over error energy."""
    error = np.sum((x - clean) ** 2)
    return 10 * np.log10(np.sum(clean**2) / max(error, 1e-30))


# Segmental SNR: the mean over short frames of each frame's SNR, each
# clamped to [-10, 35] dB so that silent frames (whose SNR runs to minus
# infinity) and near-perfect ones do not swamp the mean (Quackenbush,
# Barnwell and Clements 1988; Hansen and Pellom 1998, who set the limits
# used here). 30-ms Hann-windowed frames, 75 % overlap, every frame counted.
SEG_FRAME = 0.030
SEG_LIMITS = (-10.0, 35.0)


def _frames(x, length, hop):
    return np.lib.stride_tricks.sliding_window_view(x, length)[::hop]


def seg_snr_db(clean, x):
    length = round(SEG_FRAME * RATE)
    window = np.hanning(length)
    signal = np.sum((_frames(clean, length, length // 4) * window) ** 2, axis=1)
    error = np.sum((_frames(x - clean, length, length // 4) * window) ** 2, axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = 10 * np.log10(signal / error)
    # 0/0 (silence cleaned to silence) counts as the floor, like any silent frame.
    ratio = np.where(np.isnan(ratio), SEG_LIMITS[0], ratio)
    return float(np.mean(np.clip(ratio, *SEG_LIMITS)))


# STOI, the short-time objective intelligibility measure of Taal, Hendriks,
# Heusdens and Jensen, "An Algorithm for Intelligibility Prediction of
# Time-Frequency Weighted Noisy Speech", IEEE TASLP 19(7), 2011. Section
# and equation references below are to that paper.
STOI_RATE = 10000
STOI_FRAME = 256  # Hann-windowed frames, 50 % overlap, zero-padded to STOI_FFT
STOI_FFT = 512
STOI_BANDS = 15  # one-third octave bands, the lowest centred on STOI_LOW_HZ
STOI_LOW_HZ = 150.0
STOI_SEGMENT = 30  # N: frames in one short-time region (384 ms)
STOI_BETA_DB = -15.0  # lower bound of the signal-to-distortion ratio the clipping allows
STOI_RANGE_DB = 40.0  # frames this far below the clean's loudest are silent and removed

# Matlab's hanning(256): a Hann window without its zero end points.
_STOI_WINDOW = np.hanning(STOI_FRAME + 2)[1:-1]


def _third_octave_matrix():
    """(bands, bins) 0/1 matrix summing DFT-bin powers into the one-third
    octave bands, whose edges are rounded to the nearest bin (Sec. II-A)."""
    freqs = np.arange(STOI_FFT // 2 + 1) * STOI_RATE / STOI_FFT
    centres = STOI_LOW_HZ * 2.0 ** (np.arange(STOI_BANDS) / 3)
    matrix = np.zeros((STOI_BANDS, len(freqs)))
    for j, centre in enumerate(centres):
        k1 = np.argmin(np.abs(freqs - centre * 2 ** (-1 / 6)))
        k2 = np.argmin(np.abs(freqs - centre * 2 ** (1 / 6)))
        matrix[j, k1:k2] = 1.0
    return matrix


_STOI_BANDS = _third_octave_matrix()


def _remove_silent_frames(clean, x):
    """Both signals rebuilt by overlap-add from only the frames whose clean
    energy is within STOI_RANGE_DB of the clean's loudest frame."""
    hop = STOI_FRAME // 2
    clean_frames = _frames(clean, STOI_FRAME, hop) * _STOI_WINDOW
    x_frames = _frames(x, STOI_FRAME, hop) * _STOI_WINDOW
    energy = 20 * np.log10(np.linalg.norm(clean_frames, axis=1) + np.finfo(float).eps)
    keep = energy > energy.max() - STOI_RANGE_DB

    def overlap_add(frames):
        frames = frames[keep]
        out = np.zeros((len(frames) + 1) * hop)
        # Each frame is two hops: the first halves land on hops 0..n-1,
        # the second halves on hops 1..n.
        out[: len(frames) * hop] += frames[:, :hop].reshape(-1)
        out[hop:] += frames[:, hop:].reshape(-1)
        return out

    return overlap_add(clean_frames), overlap_add(x_frames)


def _band_envelopes(x):
    """One-third octave band magnitudes X_j(m), shape (bands, frames)."""
    frames = _frames(x, STOI_FRAME, STOI_FRAME // 2) * _STOI_WINDOW
    power = np.abs(np.fft.rfft(frames, STOI_FFT, axis=1)) ** 2
    return np.sqrt(_STOI_BANDS @ power.T)


def stoi(clean, x, rate=RATE):
    """STOI of x against clean, both at `rate`; about 0.4-1 for speech."""
    if rate != STOI_RATE:
        g = np.gcd(int(rate), STOI_RATE)
        clean = scipy.signal.resample_poly(clean, STOI_RATE // g, int(rate) // g)
        x = scipy.signal.resample_poly(x, STOI_RATE // g, int(rate) // g)
    clean, x = _remove_silent_frames(clean, x)
    X = _band_envelopes(clean)
    Y = _band_envelopes(x)
    if X.shape[1] < STOI_SEGMENT:
        raise ValueError("too little speech for STOI: fewer than 30 frames after removing the silent ones")

    # Short-time regions of N frames ending at every frame m >= N (Eq. 2),
    # shape (bands, regions, N).
    x_regions = np.lib.stride_tricks.sliding_window_view(X, STOI_SEGMENT, axis=1)
    y_regions = np.lib.stride_tricks.sliding_window_view(Y, STOI_SEGMENT, axis=1)

    # Normalise y's region to x's energy, then clip it to at most
    # (1 + 10^(-beta/20)) times x, which bounds the SDR from below at beta (Eq. 3).
    eps = np.finfo(float).eps
    alpha = np.linalg.norm(x_regions, axis=2, keepdims=True) / (np.linalg.norm(y_regions, axis=2, keepdims=True) + eps)
    y_clipped = np.minimum(alpha * y_regions, (1 + 10 ** (-STOI_BETA_DB / 20)) * x_regions)

    # The correlation coefficient of each pair of regions (Eq. 4), then the
    # mean over bands and regions (Eq. 5).
    xc = x_regions - x_regions.mean(axis=2, keepdims=True)
    yc = y_clipped - y_clipped.mean(axis=2, keepdims=True)
    d = np.sum(xc * yc, axis=2) / (np.linalg.norm(xc, axis=2) * np.linalg.norm(yc, axis=2) + eps)
    return float(np.mean(d))


# Kurtosis ratio, the musical-noise measure of Uemura, Takahashi, Saruwatari,
# Shikano and Kondo ("Musical noise generation analysis for noise reduction
# methods based on spectral subtraction and MMSE STSA estimation", ICASSP
# 2009; and Uemura et al., IWAENC 2008). Kurtosis there is mu4 / mu2**2 with
# mu_m the m-th moment about zero of the power-spectral values of the noise
# alone, pooled over time and frequency: 6 for Gaussian noise (its powers are
# exponentially distributed, mu_m = m! lambda^m). Processing that leaves
# isolated peaks in a lowered floor - musical noise - raises it. The log of
# the ratio after/before is 0 where the noise's texture is kept.
#
# The papers pool white-ish noises. Pooled as they are, a pink or brown
# noise's values span tens of dB from bin to bin and the slope alone gives
# a kurtosis in the hundreds, which any change of spectral balance then moves.
# So each bin's values are first divided by their own mean over the stretch
# (per_bin): every bin of a Gaussian noise is then exponential with mean 1
# and the pool's kurtosis is 6 again, a fixed gain per bin leaves the ratio
# at 1, and what is left is how peaky each bin is over time. pooled=True
# gives the papers' plain pooling.
KURT_FFT = 512  # 10.7 ms at 48 kHz, Hann, 50 % overlap
KURT_LOW_HZ = 100.0  # bins below are left out (DC, the hum's fundamental)


def noise_powers(x):
    """Power-spectral values of x, (frames, bins) for the bins from
    KURT_LOW_HZ up."""
    window = np.hanning(KURT_FFT + 1)[:-1]
    frames = _frames(x, KURT_FFT, KURT_FFT // 2) * window
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    first_bin = int(np.ceil(KURT_LOW_HZ * KURT_FFT / RATE))
    return power[:, first_bin:]


def kurtosis(powers, pooled=False):
    """mu4 / mu2**2 of (frames, bins) power values, pooled over both after
    dividing each bin by its mean unless pooled. Exact zeros stay in: silence
    in some frames is part of a bin's distribution and raises its kurtosis as
    any deep floor does. A bin that is zero throughout has no distribution
    and is left out; nan if every bin is. Scaling by the means also keeps
    the fourth powers from overflowing."""
    if pooled:
        mean = powers.mean()
        if not mean > 0:
            return float("nan")
        p = powers / mean
    else:
        means = powers.mean(axis=0)
        live = means > 0
        if not live.any():
            return float("nan")
        p = powers[:, live] / means[live]
    return float(np.mean(p**4) / np.mean(p**2) ** 2)


def noise_cut_db(noisy, cleaned):
    """How far the processing lowered the noise, input power over output
    power in dB, for a stretch of noise alone."""
    out = np.sum(cleaned.astype(np.float64) ** 2)
    return 10 * np.log10(np.sum(noisy.astype(np.float64) ** 2) / max(out, 1e-30))
