"""Spectrograms of the clean speech, the noisy mixture and the cleaned
output, stacked in one PNG on one colour scale: with matplotlib when it
is installed (python3-matplotlib), else as a bare image written with
numpy and zlib (no axes or text; panels top to bottom in that order).
"""

import struct
import zlib

import numpy as np

FFT = 1024
HOP = 256
TOP_HZ = 12000.0  # the speech's own band ends at 11 kHz
RANGE_DB = 90.0


def _levels(x, rate):
    window = np.hanning(FFT + 1)[:-1]
    frames = np.lib.stride_tricks.sliding_window_view(np.asarray(x, dtype=np.float64), FFT)[::HOP] * window
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2 / np.sum(window) ** 2 * 4
    bins = int(TOP_HZ * FFT / rate) + 1
    return 10 * np.log10(power[:, :bins].T + 1e-20)  # (bins, frames), dB re a full-scale sine


def write(path, clean, noisy, outputs, rate, title):
    """Writes the picture: the clean speech, the noisy input and each of
    `outputs`, a list of (label, samples). Returns which way it was drawn."""
    panels = [("clean speech", _levels(clean, rate)), ("noisy input", _levels(noisy, rate))]
    panels += [(label, _levels(cleaned, rate)) for label, cleaned in outputs]
    top = max(p.max() for _, p in panels)
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        _write_plain(path, [p for _, p in panels], top)
        return "plain PNG, no matplotlib"

    seconds = len(noisy) / rate
    figure, axes = plt.subplots(len(panels), 1, figsize=(10, 2.2 + 1.9 * len(panels)), sharex=True, constrained_layout=True)
    for axis, (name, levels) in zip(axes, panels):
        image = axis.imshow(
            levels,
            origin="lower",
            aspect="auto",
            extent=(0, seconds, 0, TOP_HZ / 1000),
            vmin=top - RANGE_DB,
            vmax=top,
            cmap="magma",
            interpolation="nearest",
        )
        axis.set_ylabel("kHz")
        axis.set_title(name, fontsize=10, loc="left")
    axes[-1].set_xlabel("s")
    figure.colorbar(image, ax=axes, label="dB")
    figure.suptitle(title, fontsize=10)
    figure.savefig(path, dpi=80)
    plt.close(figure)
    try:
        from PIL import Image
    except ImportError:
        return "matplotlib"
    # A palette of 128 colours keeps the picture and a third of the bytes.
    Image.open(path).convert("RGB").quantize(128).save(path, optimize=True)
    return "matplotlib, 128 colours"


# A dark-to-light ramp (black, purple, red, orange, pale yellow) for the
# plain image.
_RAMP = np.array([[0, 0, 4], [80, 18, 123], [182, 54, 121], [251, 136, 97], [252, 253, 191]], dtype=np.float64)


def _write_plain(path, panels, top):
    gap = np.full((4, panels[0].shape[1]), np.nan)
    stacked = []
    for levels in panels:
        stacked += [levels[::-1], gap]  # low frequencies at the bottom of each panel
    image = np.vstack(stacked[:-1])
    scaled = np.clip((image - (top - RANGE_DB)) / RANGE_DB, 0, 1)
    position = np.nan_to_num(scaled, nan=1.0) * (len(_RAMP) - 1)
    low = np.minimum(position.astype(int), len(_RAMP) - 2)
    weight = (position - low)[..., np.newaxis]
    rgb = _RAMP[low] * (1 - weight) + _RAMP[low + 1] * weight
    rgb[np.isnan(scaled)] = 255  # white lines between the panels
    _png(path, rgb.round().astype(np.uint8))


def _png(path, rgb):
    """An 8-bit RGB PNG: signature, IHDR, one zlib-compressed IDAT of rows
    each led by filter type 0, IEND."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    height, width, _ = rgb.shape
    rows = np.hstack([np.zeros((height, 1), dtype=np.uint8), rgb.reshape(height, width * 3)])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 9)))
        f.write(chunk(b"IEND", b""))
