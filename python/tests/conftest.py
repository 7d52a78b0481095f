"""Shared pieces of the module's tests: made-up recordings, float WAV files
and vazezav-render itself, the reference the module must match."""

import os
import pathlib
import subprocess
import warnings

import numpy as np
import pytest
import scipy.io.wavfile

REPO = pathlib.Path(__file__).resolve().parents[2]
DATA = REPO / "tests" / "data"
# Where scripts/test.sh builds the tool.
BUILT_TOOL = REPO / "build" / "tests" / "tools" / "render" / "vazezav-render"


def recording(rate, channels, seconds=4.0, seed=1, noise_only=1.5):
    """Hiss alone for `noise_only` seconds, then tones over it (another on
    each channel), float32, (frames, channels)."""
    rng = np.random.default_rng(seed)
    frames = int(seconds * rate)
    t = np.arange(frames) / rate
    audio = 0.02 * rng.standard_normal((frames, channels))
    for ch in range(channels):
        tone = 0.3 * np.sin(2 * np.pi * (440.0 + 110.0 * ch) * t) * (t >= noise_only)
        audio[:, ch] += tone
    return audio.astype(np.float32)


def write_wav(path, audio, rate):
    scipy.io.wavfile.write(path, int(rate), np.asarray(audio, dtype=np.float32))
    return path


def read_wav(path):
    with warnings.catch_warnings():
        # The tool's float WAVs carry a PEAK chunk, which scipy skips.
        warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
        rate, audio = scipy.io.wavfile.read(path)
    assert audio.dtype == np.float32
    return audio, rate


def same_bits(a, b):
    """True when two float32 arrays hold the very same samples, -0 and NaN included."""
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype == np.float32 and np.array_equal(a.view(np.uint32), b.view(np.uint32))


class Tool:
    """vazezav-render, run on float WAV files in a folder of the test's."""

    def __init__(self, path, folder):
        self.path = path
        self.folder = folder
        self.runs = 0

    def render(self, audio, rate, *options):
        """The tool's --float output for the audio, and what it printed."""
        self.runs += 1
        source = write_wav(self.folder / f"in{self.runs}.wav", audio, rate)
        target = self.folder / f"out{self.runs}.wav"
        result = self.run(str(source), str(target), "--float", "--quiet", *options)
        output, output_rate = read_wav(target)
        assert output_rate == int(rate)
        return output.reshape(np.shape(audio)), result.stdout + result.stderr

    def run(self, *arguments, check=True):
        result = subprocess.run([str(self.path), *arguments], capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"vazezav-render {' '.join(arguments)} failed:\n{result.stderr}")
        return result


@pytest.fixture(scope="session")
def tool_path():
    given = os.environ.get("VAZEZAV_RENDER")
    if given:
        # Named by scripts/test.sh: missing is a failure, not a skip.
        assert os.access(given, os.X_OK), f"VAZEZAV_RENDER={given} is not an executable"
        return pathlib.Path(given)
    if os.access(BUILT_TOOL, os.X_OK):
        return BUILT_TOOL
    pytest.skip("vazezav-render is not built (set VAZEZAV_RENDER, or run scripts/test.sh)")


@pytest.fixture
def tool(tool_path, tmp_path):
    return Tool(tool_path, tmp_path)
