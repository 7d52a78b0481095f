"""denoise gives vazezav-render's samples, bit for bit, and learns the
profile the tool learns, however the noise is chosen."""

import dataclasses
import math
import re

import numpy as np
import pytest

import vazezav
from conftest import recording, same_bits


def first_sample(seconds, rate):
    """The tool's rounding of a time to a sample (llround)."""
    return int(math.floor(seconds * rate + 0.5))


@dataclasses.dataclass
class Case:
    name: str
    rate: int
    channels: int
    noise: object = None  # None, (start, end) in seconds, or "auto"
    amount: float = 70
    sensitivity: float = 40
    mode: str = "gate"
    keep_latency: bool = False
    # float64 samples for Python; the tool reads them rounded to float32
    as_float64: bool = False
    # NaN and infinities after the noise-only lead-in
    with_non_finite: bool = False

    def tool_options(self, profile_file):
        options = ["--amount", repr(self.amount), "--sensitivity", repr(self.sensitivity), "--mode", self.mode]
        if self.keep_latency:
            options.append("--keep-latency")
        if self.noise == "auto":
            options += ["--noise", "auto", "--save-profile", str(profile_file)]
        elif self.noise is not None:
            options += ["--noise", f"{self.noise[0]!r}:{self.noise[1]!r}", "--save-profile", str(profile_file)]
        return options


CASES = [
    Case("mono 48 kHz, a noise range", 48000, 1, noise=(0.25, 1.4)),
    Case("stereo 44.1 kHz, noise found", 44100, 2, noise="auto", amount=90, sensitivity=60, with_non_finite=True),
    Case("stereo 48 kHz, latency kept", 48000, 2, noise=(0.1, 1.3), keep_latency=True),
    Case("mono 44.1 kHz, latency kept, no profile", 44100, 1, keep_latency=True),
    Case("stereo 48 kHz, float64, settings between steps", 48000, 2, noise=(0, 1.5), amount=33.33, sensitivity=87.65, as_float64=True),
    Case("mono 96 kHz, extreme settings", 96000, 1, noise="auto", amount=100, sensitivity=0),
    Case("stereo 48 kHz, smooth", 48000, 2, noise=(0.1, 1.3), mode="smooth", with_non_finite=True),
    Case("mono 44.1 kHz, smooth, latency kept, settings between steps", 44100, 1, noise="auto", amount=88.88, sensitivity=12.34,
         mode="smooth", keep_latency=True),
    Case("stereo 96 kHz, smooth, extreme settings", 96000, 2, noise=(0, 1.2), amount=100, sensitivity=100, mode="smooth"),
]


def input_for(case):
    audio = recording(case.rate, case.channels)
    if case.with_non_finite:
        audio[int(2.0 * case.rate), 0] = np.nan
        audio[int(2.5 * case.rate), -1] = np.inf
        audio[int(3.0 * case.rate) : int(3.0 * case.rate) + 5, 0] = -np.inf
    if case.channels == 1:
        audio = audio[:, 0]
    if case.as_float64:
        # Between float32 values, so that rounding (not truncating) is needed.
        rng = np.random.default_rng(5)
        return audio.astype(np.float64) + rng.uniform(-3e-8, 3e-8, audio.shape)
    return audio


def learned_in_python(case, audio):
    if case.noise is None:
        return None
    if case.noise == "auto":
        start, end = vazezav.find_noise(audio, case.rate)
    else:
        start, end = case.noise
    first = first_sample(start, case.rate)
    last = min(len(audio), first_sample(end, case.rate))
    return vazezav.learn_profile(audio[first:last], case.rate)


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.name)
def test_denoise_gives_the_tools_samples(case, tool, tmp_path):
    audio = input_for(case)
    profile_file = tmp_path / "tool-profile.xml"
    expected, messages = tool.render(audio, case.rate, *case.tool_options(profile_file))

    profile = learned_in_python(case, audio)
    if profile is not None:
        assert profile == vazezav.NoiseProfile.load(profile_file), "the profile differs from the tool's"
    if case.noise == "auto":
        start, end = vazezav.find_noise(audio, case.rate)
        assert f"learned from {start:.2f} to {end:.2f} s" in messages

    output = vazezav.denoise(
        audio, case.rate, profile, amount=case.amount, sensitivity=case.sensitivity, keep_latency=case.keep_latency, mode=case.mode
    )
    assert output.shape == audio.shape
    assert same_bits(output, expected)
    # The engine does change the audio: the comparison is not between two copies of the input.
    assert not np.array_equal(output, np.asarray(audio, dtype=np.float32))


def test_a_profile_saved_by_the_tool_gives_the_tools_output(tool, tmp_path):
    rate = 48000
    audio = recording(rate, 2, seed=7)
    saved = tmp_path / "room.xml"
    tool.render(audio, rate, "--noise", "0:1.4", "--save-profile", str(saved))

    profile = vazezav.NoiseProfile.load(saved)
    expected, _ = tool.render(audio, rate, "--profile", str(saved), "--amount", "85")
    assert same_bits(vazezav.denoise(audio, rate, profile, amount=85), expected)


def test_find_noise_picks_the_tools_stretch_around_speech_like_bursts(tool):
    # Louder bursts with quiet noise between them, and a fade-in: the
    # stretch is the steady noise, as the tool finds it.
    rate = 48000
    rng = np.random.default_rng(11)
    frames = 6 * rate
    audio = 0.01 * rng.standard_normal(frames)
    audio[: rate // 2] *= np.linspace(0, 1, rate // 2)
    for start in (0.7, 1.9, 4.4):
        burst = slice(int(start * rate), int((start + 0.6) * rate))
        audio[burst] += 0.2 * rng.standard_normal(burst.stop - burst.start)
    audio = audio.astype(np.float32)

    _, messages = tool.render(audio, rate, "--noise", "auto")
    start, end = vazezav.find_noise(audio, rate)
    assert re.search(rf"learned from {start:.2f} to {end:.2f} s", messages), messages
    assert 2.5 <= start and end <= 4.4
