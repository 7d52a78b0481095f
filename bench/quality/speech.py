"""The recorded speech the benchmark cleans: real voices shipped in Debian
packages, fetched with `apt-get download`, unpacked with `dpkg-deb -x` into a
cache outside the work tree, decoded with sox (python3-soundfile if sox is
missing) and made 48 kHz mono float32.

Voices (the median F0 that load() measures is printed with every run):
- fillets-ng-data-cs: the game's Czech dialogue, the small fish (a woman's
  voice, F0 about 280 Hz) and the big fish (a man's, about 130 Hz);
- fillets-ng-data-nl: the Dutch dialogue, the small fish (a woman's, about
  210 Hz) and the big fish (a man's, about 145 Hz); these files are stereo
  and are mixed down;
- alsa-utils: the woman's voice of /usr/share/sounds/alsa, whose files are
  1.2-1.4 s each, so each utterance here is two of them 0.25 s apart.
The Ogg files are 22.05 kHz (speech up to 11 kHz), the ALSA ones 48 kHz.
"""

import glob
import os
import pathlib
import shutil
import subprocess
from dataclasses import dataclass, field

import numpy as np
import scipy.signal

RATE = 48000
FILLETS = "usr/share/games/fillets-ng/sound"
ALSA = "usr/share/sounds/alsa"

# (name, package, files inside the package, in the --quick set). Each file
# list becomes one utterance: trimmed, joined with GAP seconds between parts.
UTTERANCES = [
    ("cs-small-1", "fillets-ng-data-cs", [f"{FILLETS}/atlantis/cs/sp-m-vymluva3.ogg"], True),
    ("cs-small-2", "fillets-ng-data-cs", [f"{FILLETS}/broom/cs/kos-m-uklid1.ogg"], False),
    ("cs-small-3", "fillets-ng-data-cs", [f"{FILLETS}/kitchen/cs/kuch-m-stolky.ogg"], False),
    ("cs-big-1", "fillets-ng-data-cs", [f"{FILLETS}/aztec/cs/bot-v-lebka.ogg"], True),
    ("cs-big-2", "fillets-ng-data-cs", [f"{FILLETS}/corals/cs/re-v-nervozni.ogg"], False),
    ("cs-big-3", "fillets-ng-data-cs", [f"{FILLETS}/tetris/cs/tet-v-lepsi.ogg"], False),
    ("nl-small-1", "fillets-ng-data-nl", [f"{FILLETS}/barrel/nl/bar-m-zmeni.ogg"], True),
    ("nl-small-2", "fillets-ng-data-nl", [f"{FILLETS}/cellar/nl/pra-m-nepohnu.ogg"], False),
    ("nl-small-3", "fillets-ng-data-nl", [f"{FILLETS}/imprisoned/nl/ncp-m-komari.ogg"], False),
    ("nl-big-1", "fillets-ng-data-nl", [f"{FILLETS}/aztec/nl/bot-v-lebka.ogg"], True),
    ("nl-big-2", "fillets-ng-data-nl", [f"{FILLETS}/floppy/nl/disk-v-tady.ogg"], False),
    ("nl-big-3", "fillets-ng-data-nl", [f"{FILLETS}/cellar/nl/pra-v-schvalne.ogg"], False),
    ("alsa-1", "alsa-utils", [f"{ALSA}/Front_Left.wav", f"{ALSA}/Front_Right.wav"], False),
    ("alsa-2", "alsa-utils", [f"{ALSA}/Rear_Left.wav", f"{ALSA}/Rear_Right.wav"], False),
]

GAP = 0.25  # seconds of silence between the parts of a joined utterance
TRIM_DB = 40.0  # an utterance starts and ends where its 10-ms level is this far below its loudest
TRIM_MARGIN = 0.03  # seconds kept either side of that
FADE = 0.01  # seconds of raised-cosine fade at the cut ends
ACTIVE_DB = 30.0  # 20-ms frames this far below the loudest one are pauses
LEVEL_DB = -26.0  # active speech level every utterance is scaled to, dB re full scale


@dataclass
class Utterance:
    name: str
    speaker: str
    package: str
    version: str
    files: list
    samples: np.ndarray  # 48 kHz mono float64, active level LEVEL_DB
    active_power: float  # mean square over the active frames
    f0: float = field(default=0.0)

    @property
    def seconds(self):
        return len(self.samples) / RATE


def default_cache():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return pathlib.Path(base) / "vazezav" / "speech"


def load(cache=None, quick=False):
    """The utterances, fetching and unpacking their packages on first use."""
    cache = pathlib.Path(cache) if cache else default_cache()
    chosen = [u for u in UTTERANCES if u[3] or not quick]
    roots = {}
    for package in sorted({u[1] for u in chosen}):
        roots[package] = _unpacked(package, cache)

    utterances = []
    for name, package, files, _ in chosen:
        root, version = roots[package]
        parts = [_trim(_decode(root / f)) for f in files]
        samples = parts[0]
        for part in parts[1:]:
            samples = np.concatenate([samples, np.zeros(round(GAP * RATE)), part])
        power = active_power(samples)
        samples = samples * np.sqrt(10 ** (LEVEL_DB / 10) / power)
        speaker = name.rsplit("-", 1)[0]
        utterance = Utterance(name, speaker, package, version, files, samples, 10 ** (LEVEL_DB / 10))
        utterance.f0 = median_f0(samples)
        utterances.append(utterance)
    return utterances


def _unpacked(package, cache):
    """The folder the package is unpacked in, and its version; downloads the
    package into cache/debs when no .deb of it is there yet."""
    debs = cache / "debs"
    debs.mkdir(parents=True, exist_ok=True)
    found = sorted(glob.glob(str(debs / f"{package}_*.deb")), key=os.path.getmtime)
    if not found:
        _need("apt-get", "apt")
        result = subprocess.run(["apt-get", "download", package], cwd=debs, capture_output=True, text=True)
        found = sorted(glob.glob(str(debs / f"{package}_*.deb")), key=os.path.getmtime)
        if not found:
            raise SystemExit(
                f"could not download {package} with apt-get download (run apt-get update first?):\n{result.stderr.strip()}"
            )
    deb = found[-1]
    version = subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True, text=True, check=True).stdout.strip()
    root = cache / "unpacked" / f"{package}_{version.replace(':', '%3a')}"
    if not (root / ".complete").exists():
        if root.exists():
            shutil.rmtree(root)
        root.mkdir(parents=True)
        subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True)
        (root / ".complete").touch()
    return root, version


def _need(program, package):
    if shutil.which(program) is None:
        raise SystemExit(f"{program} is missing: apt-get install {package}")


def _decode(path):
    """A file's samples as 48 kHz mono float64 (channels averaged)."""
    if not path.exists():
        raise SystemExit(f"{path} is not in its package (has the package changed?)")
    if shutil.which("sox"):
        channels = int(subprocess.run(["soxi", "-c", str(path)], capture_output=True, text=True, check=True).stdout)
        rate = float(subprocess.run(["soxi", "-r", str(path)], capture_output=True, text=True, check=True).stdout)
        raw = subprocess.run(
            ["sox", str(path), "-t", "f32", "-e", "floating-point", "-"], capture_output=True, check=True
        ).stdout
        samples = np.frombuffer(raw, dtype="<f4").reshape(-1, channels).astype(np.float64)
    else:
        try:
            import soundfile
        except ImportError:
            raise SystemExit("decoding the speech needs sox (apt-get install sox libsox-fmt-base) or python3-soundfile") from None
        samples, rate = soundfile.read(str(path), dtype="float64", always_2d=True)
    mono = samples.mean(axis=1)
    rate = int(round(rate))
    if rate != RATE:
        g = np.gcd(rate, RATE)
        mono = scipy.signal.resample_poly(mono, RATE // g, rate // g)
    return mono


def _frame_powers(samples, seconds):
    n = round(seconds * RATE)
    count = len(samples) // n
    return (samples[: count * n].reshape(count, n) ** 2).mean(axis=1), n


def _trim(samples):
    """The part from TRIM_MARGIN before the first to TRIM_MARGIN after the
    last 10-ms frame within TRIM_DB of the loudest, with short fades."""
    powers, n = _frame_powers(samples, 0.01)
    loud = np.flatnonzero(powers > powers.max() * 10 ** (-TRIM_DB / 10))
    margin = round(TRIM_MARGIN * RATE)
    start = max(0, loud[0] * n - margin)
    end = min(len(samples), (loud[-1] + 1) * n + margin)
    cut = samples[start:end].copy()
    fade = round(FADE * RATE)
    ramp = 0.5 - 0.5 * np.cos(np.pi * (np.arange(fade) + 0.5) / fade)
    cut[:fade] *= ramp
    cut[-fade:] *= ramp[::-1]
    return cut


def active_power(samples):
    """Mean square over the 20-ms frames no more than ACTIVE_DB below the
    loudest one: the speech without its pauses."""
    powers, _ = _frame_powers(samples, 0.02)
    return powers[powers > powers.max() * 10 ** (-ACTIVE_DB / 10)].mean()


def median_f0(samples):
    """Median pitch over the voiced 40-ms frames by autocorrelation (70-400 Hz),
    only to tell the voices apart in the report."""
    x = scipy.signal.resample_poly(samples, 1, 6)  # 8 kHz is plenty for pitch
    rate = RATE / 6
    n = round(0.04 * rate)
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[:: n // 2]
    frames = frames - frames.mean(axis=1, keepdims=True)
    energy = (frames**2).sum(axis=1)
    frames = frames[energy > energy.max() * 1e-2]
    spectrum = np.fft.rfft(frames, 2 * n)
    ac = np.fft.irfft(np.abs(spectrum) ** 2)[:, :n]
    lo, hi = int(rate / 400), int(rate / 70)
    lag = lo + np.argmax(ac[:, lo:hi], axis=1)
    voiced = ac[np.arange(len(ac)), lag] > 0.5 * ac[:, 0]
    return float(np.median(rate / lag[voiced])) if voiced.any() else 0.0
