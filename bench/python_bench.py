"""Seconds of stereo 48 kHz audio cleaned per second of CPU, in one run:

1. vazezav.denoise against vazezav-render's own CPU time (the figure it
   prints) on the same audio, as a float WAV, with the same profile and
   --jobs 1: what the binding costs over the tool;
2. vazezav.Denoiser fed 512-sample blocks;
3. a plain numpy/scipy STFT spectral gate written the usual way, with the
   engine's frame (1024, Hann), hop (256) and gain rule (dsp/GainRule.h).

All are timed in turns; each figure is the median of the runs, and each
ratio the median of the rounds' ratios.

    PYTHONPATH=build/python python3 bench/python_bench.py build/tests/tools/render/vazezav-render [SECONDS] [RUNS]
"""

import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io.wavfile
import scipy.signal

import vazezav

RATE = 48000


def test_audio(seconds):
    """Hiss under tones that come and go, stereo, float32."""
    rng = np.random.default_rng(1)
    frames = int(seconds * RATE)
    t = np.arange(frames) / RATE
    audio = 0.02 * rng.standard_normal((frames, 2))
    gate = (np.sin(2 * np.pi * 0.3 * t) > 0) & (t > 1.5)
    audio[:, 0] += 0.3 * np.sin(2 * np.pi * 440 * t) * gate
    audio[:, 1] += 0.3 * np.sin(2 * np.pi * 550 * t) * gate
    return audio.astype(np.float32)


def stft_gate(audio, noise, amount=70.0, sensitivity=40.0):
    """The spectral gate as a Python user writes it with scipy: the noise's
    mean magnitude per bin, and each bin of the audio turned down below
    the threshold by the engine's parabola."""
    options = dict(window="hann", nperseg=1024, noverlap=1024 - 256)
    _, _, noise_spectrum = scipy.signal.stft(noise, **options)
    profile = np.abs(noise_spectrum).mean(axis=-1)

    floor = 10.0 ** ((amount / -100.0) * 40.0 / 20.0)
    threshold = (profile * ((sensitivity / 100.0) * 5.0 + 1.0))[:, np.newaxis]

    _, _, spectrum = scipy.signal.stft(audio.T, **options)
    magnitude = np.abs(spectrum)
    ratio = magnitude / (threshold + 1e-12)
    gain = np.where(magnitude >= threshold, 1.0, floor + (1.0 - floor) * ratio * ratio)
    _, cleaned = scipy.signal.istft(spectrum * gain, **options)
    return cleaned[:, : len(audio)].T.astype(np.float32)


def cpu_seconds(function):
    """CPU time of the whole process, helper threads included (there are none)."""
    start = time.process_time()
    function()
    return time.process_time() - start


def main():
    tool = pathlib.Path(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7

    audio = test_audio(seconds)
    noise = audio[: int(1.5 * RATE)]
    profile = vazezav.learn_profile(noise, RATE)

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        scipy.io.wavfile.write(folder / "in.wav", RATE, audio)
        profile.save(folder / "room.xml")

        def run_tool():
            result = subprocess.run(
                [str(tool), str(folder / "in.wav"), str(folder / "out.wav"), "--profile", str(folder / "room.xml"), "--float", "--jobs", "1", "--quiet"],
                capture_output=True,
                text=True,
                check=True,
            )
            return float(re.search(r"in ([0-9.]+) s of CPU", result.stdout + result.stderr).group(1))

        def stream():
            denoiser = vazezav.Denoiser(RATE, 2, profile)
            for start in range(0, len(audio), 512):
                denoiser.process(audio[start : start + 512])

        timings = {"tool": [], "denoise": [], "stream": [], "gate": []}
        for _ in range(runs):
            timings["tool"].append(run_tool())
            timings["denoise"].append(cpu_seconds(lambda: vazezav.denoise(audio, RATE, profile)))
            timings["stream"].append(cpu_seconds(stream))
            timings["gate"].append(cpu_seconds(lambda: stft_gate(audio, noise[:, 0])))

    median = {name: statistics.median(values) for name, values in timings.items()}
    print(f"{seconds:.0f} s of stereo {RATE} Hz audio, CPU seconds, median of {runs} runs in turns")
    print(f"{'':40} {'CPU s':>8} {'audio s per CPU s':>18}")
    rows = [
        ("vazezav-render --profile --jobs 1", "tool"),
        ("vazezav.denoise", "denoise"),
        ("vazezav.Denoiser, 512-sample blocks", "stream"),
        ("numpy/scipy STFT gate", "gate"),
    ]
    for label, name in rows:
        print(f"{label:40} {median[name]:8.3f} {seconds / median[name]:18.0f}")

    # The machine's speed drifts from minute to minute: each round's ratio
    # compares runs made seconds apart, and their median and quartiles are given.
    def ratios(numerator, denominator):
        values = [n / d for n, d in zip(timings[numerator], timings[denominator])]
        quartiles = statistics.quantiles(values, n=4)
        return statistics.median(values), quartiles[0], quartiles[2]

    over, low, high = ratios("denoise", "tool")
    print(f"vazezav.denoise over the tool: {100 * (over - 1):+.1f} % (quartiles {100 * (low - 1):+.1f} to {100 * (high - 1):+.1f} %)")
    speed, low, high = ratios("gate", "denoise")
    print(f"vazezav.denoise against the STFT gate: {speed:.1f}x the speed (quartiles {low:.1f} to {high:.1f})")


if __name__ == "__main__":
    main()
