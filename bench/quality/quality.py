"""Speech quality of the engine on recorded speech in stationary noise:
`bench/quality/quality.py`.

Real voices from Debian packages - two women and two men from the Czech and
Dutch dialogue of fillets-ng-data-cs and fillets-ng-data-nl, and the test
voice of alsa-utils, 14 utterances of 2-3.5 s - are mixed with four
stationary noises (white, pink, brown, 50 Hz hum with harmonics and hiss)
at 0, 5 and 10 dB SNR. Each mixture is 1.05 s of noise alone, the speech,
then 1 s of noise alone; the profile is learned from the first stretch, as
a user would learn it, and `vazezav.denoise` cleans the whole. The SNR is
the speech's active level (its 20-ms frames within 30 dB of the loudest,
so pauses do not count) over the noise's mean power.

Every row is the mean over all utterances, noises and SNRs of:

- **noise-only cut**: input power over output power on the noise alone
  after the speech (from 50 ms after it to one engine frame before the
  end), in dB;
- **ΔSNR**: the output's SNR against the clean speech minus the input's,
  over the speech (between the two noise-only stretches), in dB;
- **ΔsegSNR**: the same for segmental SNR (30-ms frames, each clamped to
  [-10, 35] dB; Hansen and Pellom 1998), in dB;
- **ΔSTOI**: the output's STOI minus the input's (Taal et al. 2011, 0-1,
  higher is more intelligible);
- **logKR**: ln of the kurtosis of the residual noise's power spectrum over
  that of the input noise, on the noise alone after the speech (Uemura et
  al. 2009; 512-point STFT, bins from 100 Hz, each bin divided by its own
  mean before pooling so that the noise's colour does not count): 0 keeps
  the noise's texture, higher means isolated peaks, i.e. musical noise.

The rows, for every mode the engine has: its defaults (amount 70,
sensitivity 40), 100/100, the amounts giving a mean noise-only cut of 10
and 20 dB at sensitivity 40 (bisection), and an amount sweep 0-100 at
sensitivity 40; the main rows again per noise.

    PYTHONPATH=build/python python3 bench/quality/quality.py --out quality.md
    PYTHONPATH=build/python python3 bench/quality/quality.py --quick --modes smooth
    PYTHONPATH=build/python python3 bench/quality/quality.py --quick --setting smooth:60:40 --match-cut 15
    PYTHONPATH=build/python python3 bench/quality/quality.py --spectrogram out.png --spectrogram-of cs-big-1:pink:5

`--quick` takes 4 utterances (one per game voice) and a sweep step of 20:
about 15 s for one mode on two cores, against about 50 s for a full run of
one mode. `--setting` runs only the settings given (no sweep, and no cut
matching unless `--match-cut` asks for it).

Needs Debian's python3-numpy and python3-scipy; sox with libsox-fmt-base
(or python3-soundfile) to decode the speech; apt-get and dpkg-deb, which
fetch the three packages once into ~/.cache/vazezav/speech (after an
apt-get update on a fresh machine); python3-matplotlib for a labelled
`--spectrogram` (without it the picture is bare).
"""

import argparse
import concurrent.futures
import inspect
import os
import sys
import time
from dataclasses import dataclass

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import metrics  # noqa: E402
import noises  # noqa: E402
import speech  # noqa: E402
from speech import RATE  # noqa: E402

vazezav = None  # imported by load_engine(), so that --help works without it
MODE_KEYWORD = False  # whether vazezav.denoise takes mode=

DEFAULT_AMOUNT = 70.0
DEFAULT_SENSITIVITY = 40.0
CUT_TARGETS = (10.0, 20.0)
TRAIL_SKIP = 0.05  # seconds of the trailing noise left out after the speech (its tail in the engine's frames)
MATCH_TOLERANCE_DB = 0.1


@dataclass(frozen=True)
class Setting:
    mode: str
    amount: float
    sensitivity: float

    def __str__(self):
        return f"{self.mode} {self.amount:g}/{self.sensitivity:g}"


def load_engine():
    global vazezav, MODE_KEYWORD
    try:
        import vazezav
    except ImportError as error:
        raise SystemExit(f"cannot import vazezav ({error}): build the Python module and run with PYTHONPATH=build/python") from None
    MODE_KEYWORD = "mode" in inspect.signature(vazezav.denoise).parameters


def engine_modes():
    """The modes this build of the engine takes: ("gate",) before it had a
    mode keyword."""
    if not MODE_KEYWORD:
        return ("gate",)
    probe = np.zeros(4096, dtype=np.float32)
    modes = []
    for mode in ("gate", "smooth"):
        try:
            vazezav.denoise(probe, RATE, mode=mode)
            modes.append(mode)
        except (TypeError, ValueError):
            pass
    return tuple(modes)


def denoise(samples, profile, setting):
    options = {"amount": setting.amount, "sensitivity": setting.sensitivity}
    # Every mode is named once the engine has the keyword, so that a change
    # of its default cannot turn the gate rows into another mode's.
    if MODE_KEYWORD:
        options["mode"] = setting.mode
    elif setting.mode != "gate":
        raise SystemExit(f"this build of the engine has no mode {setting.mode!r}")
    return vazezav.denoise(samples, RATE, profile, **options)


class Case:
    """A mixture with its profile and everything measured on its input."""

    pooled_kurtosis = False  # the papers' plain pooling instead of per-bin normalised (--pooled-kurtosis)
    amplitude_kurtosis = False  # of the magnitudes instead of the powers (--amplitude-kurtosis)

    @classmethod
    def noise_values(cls, x):
        powers = metrics.noise_powers(x.astype(np.float64))
        return np.sqrt(powers) if cls.amplitude_kurtosis else powers

    def __init__(self, mixture):
        self.mixture = mixture
        self.profile = vazezav.learn_profile(mixture.noisy[: mixture.lead], RATE)
        self.speech = slice(mixture.lead, mixture.speech_end)
        self.trail = slice(mixture.speech_end + round(TRAIL_SKIP * RATE), len(mixture.noisy) - vazezav.LATENCY)

        clean = mixture.clean[self.speech]
        noisy = mixture.noisy[self.speech].astype(np.float64)
        self.snr_in = metrics.snr_db(clean, noisy)
        self.seg_in = metrics.seg_snr_db(clean, noisy)
        self.stoi_in = metrics.stoi(clean, noisy)
        self.kurt_in = metrics.kurtosis(self.noise_values(mixture.noisy[self.trail]), self.pooled_kurtosis)

    def cut(self, cleaned):
        return metrics.noise_cut_db(self.mixture.noisy[self.trail], cleaned[self.trail])

    def measure(self, setting, full=True):
        return self.evaluate(denoise(self.mixture.noisy, self.profile, setting), full)

    def evaluate(self, cleaned, full=True):
        result = {"cut": self.cut(cleaned)}
        if full:
            clean = self.mixture.clean[self.speech]
            out = cleaned[self.speech].astype(np.float64)
            result["dsnr"] = metrics.snr_db(clean, out) - self.snr_in
            result["dseg"] = metrics.seg_snr_db(clean, out) - self.seg_in
            result["dstoi"] = metrics.stoi(clean, out) - self.stoi_in
            kurt_out = metrics.kurtosis(self.noise_values(cleaned[self.trail]), self.pooled_kurtosis)
            result["logkr"] = float(np.log(kurt_out / self.kurt_in))
        return result


COLUMNS = ("cut", "dsnr", "dseg", "dstoi", "logkr")


class Bench:
    def __init__(self, cases, jobs):
        self.cases = cases
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
        self.results = {}  # Setting -> list of per-case dicts (with every column)
        self.cuts = {}  # Setting -> mean cut, from full runs and from searches
        self.engine_runs = 0

    def run(self, setting):
        """Per-case results of a setting, measured once."""
        if setting not in self.results:
            self.results[setting] = list(self.pool.map(lambda case: case.measure(setting), self.cases))
            self.engine_runs += len(self.cases)
            self.cuts[setting] = float(np.mean([r["cut"] for r in self.results[setting]]))
        return self.results[setting]

    def mean_cut(self, setting):
        if setting not in self.cuts:
            cuts = list(self.pool.map(lambda case: case.measure(setting, full=False)["cut"], self.cases))
            self.engine_runs += len(self.cases)
            self.cuts[setting] = float(np.mean(cuts))
        return self.cuts[setting]

    def match_cut(self, mode, target, sensitivity=DEFAULT_SENSITIVITY):
        """The amount (0-100, at this sensitivity) whose mean noise-only cut
        is target dB, by bisection; the cut grows with the amount. Starts from
        the tightest bracket among amounts already measured. Returns the
        amount and whether the target was in reach."""

        def cut(amount):
            return self.mean_cut(Setting(mode, float(amount), sensitivity))

        known = sorted({s.amount for s in self.cuts if s.mode == mode and s.sensitivity == sensitivity} | {0.0, 100.0})
        below = [a for a in known if cut(a) <= target]
        above = [a for a in known if cut(a) >= target]
        if not below:
            return 0.0, False
        if not above:
            return 100.0, False
        low, high = max(below), min(above)
        if high < low:  # not monotonic here: take the nearest measured amount
            best = min(known, key=lambda a: abs(cut(a) - target))
            return best, abs(cut(best) - target) <= MATCH_TOLERANCE_DB
        for amount in (low, high):
            if abs(cut(amount) - target) <= MATCH_TOLERANCE_DB:
                return amount, True
        while high - low > 0.05:
            middle = round((low + high) / 2, 3)
            value = cut(middle)
            if abs(value - target) <= MATCH_TOLERANCE_DB:
                return middle, True
            if value < target:
                low = middle
            else:
                high = middle
        # The cut jumps here: the nearer side, if it is near at all.
        best = min((low, high), key=lambda a: abs(cut(a) - target))
        return best, abs(cut(best) - target) <= 0.5

    def mean(self, setting, keep=lambda case: True):
        chosen = [r for r, case in zip(self.run(setting), self.cases) if keep(case)]
        return {column: float(np.mean([r[column] for r in chosen])) for column in COLUMNS}


def parse_setting(text):
    try:
        mode, amount, sensitivity = text.split(":")
        return Setting(mode, float(amount), float(sensitivity))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected MODE:AMOUNT:SENSITIVITY, e.g. smooth:70:40, not {text!r}") from None


def fmt_row(cells):
    return "| " + " | ".join(cells) + " |"


def metric_cells(values):
    return [
        f"{values['cut']:.1f}",
        f"{values['dsnr']:+.2f}",
        f"{values['dseg']:+.2f}",
        f"{values['dstoi']:+.4f}",
        f"{values['logkr']:.3f}",
    ]


HEADER = ["noise-only cut (dB)", "ΔSNR (dB)", "ΔsegSNR (dB)", "ΔSTOI", "logKR"]


def table(head, rows):
    lines = [fmt_row(head), fmt_row(["---"] * len(head))]
    lines += [fmt_row(row) for row in rows]
    return lines


def describe_speech(utterances):
    lines = []
    packages = {}
    for u in utterances:
        packages.setdefault((u.package, u.version), []).append(u)
    for (package, version), group in packages.items():
        lines.append(f"- {package} {version}:")
        for u in group:
            files = " + ".join(os.path.basename(f) for f in u.files)
            lines.append(f"  - {u.name}: {files} ({u.seconds:.2f} s, F0 {u.f0:.0f} Hz)")
    return lines


def main_rows(bench, modes, targets, settings):
    """The main rows, (setting, note) in print order: the given settings, or
    each mode's defaults and 100/100, then each mode's matched cuts."""
    rows = []
    for mode in modes:
        if settings is None:
            rows.append((Setting(mode, DEFAULT_AMOUNT, DEFAULT_SENSITIVITY), "defaults"))
            rows.append((Setting(mode, 100.0, 100.0), "maximum"))
        else:
            rows += [(s, "") for s in settings if s.mode == mode]
        for target in targets:
            amount, reached = bench.match_cut(mode, target)
            note = f"cut {target:g} dB" if reached else f"cut {target:g} dB out of reach"
            rows.append((Setting(mode, amount, DEFAULT_SENSITIVITY), note))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="4 utterances instead of 14, sweep step 20")
    parser.add_argument("--modes", help="comma-separated modes to run (default: every mode the engine has)")
    parser.add_argument(
        "--setting",
        type=parse_setting,
        action="append",
        metavar="MODE:AMOUNT:SENS",
        help="run this setting instead of the defaults and 100/100 rows (repeatable); with no --match-cut, "
        "no cut matching either",
    )
    parser.add_argument(
        "--match-cut",
        type=float,
        nargs="*",
        metavar="DB",
        help=f"find the amount giving this mean noise-only cut at sensitivity {DEFAULT_SENSITIVITY:g} "
        f"(default {' and '.join(f'{t:g}' for t in CUT_TARGETS)} dB; give none to skip)",
    )
    parser.add_argument("--sweep-step", type=float, help="amount sweep step at sensitivity 40 (default 10, 20 with --quick; 0 skips)")
    parser.add_argument("--noises", help=f"comma-separated subset of {','.join(noises.NOISES)}")
    parser.add_argument("--snrs", help="comma-separated SNRs in dB (default 0,5,10)")
    parser.add_argument(
        "--pooled-kurtosis",
        action="store_true",
        help="logKR from power values pooled as they are, not each bin divided by its mean first",
    )
    parser.add_argument(
        "--amplitude-kurtosis",
        action="store_true",
        help="logKR from the magnitudes of the spectral values instead of their powers",
    )
    parser.add_argument("--per-snr", action="store_true", help="also print the main rows per SNR")
    parser.add_argument("--out", help="also write the report (Markdown) to this file")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="threads (default: one per core)")
    parser.add_argument("--cache", help=f"where the speech packages are kept (default {speech.default_cache()})")
    parser.add_argument("--spectrogram", metavar="PNG", help="write a before/after spectrogram of one mixture and stop")
    parser.add_argument(
        "--spectrogram-of",
        default="cs-big-1:pink:5",
        metavar="UTTERANCE:NOISE:SNR",
        help="the mixture for --spectrogram (default cs-big-1:pink:5)",
    )
    parser.add_argument(
        "--spectrogram-setting",
        type=parse_setting,
        action="append",
        metavar="MODE:AMOUNT:SENS",
        help="a setting for --spectrogram, one output panel each (repeatable; default gate:70:40)",
    )
    args = parser.parse_args()

    load_engine()
    available = engine_modes()
    modes = args.modes.split(",") if args.modes else list(available)
    if not args.spectrogram_setting:
        args.spectrogram_setting = [Setting("gate", DEFAULT_AMOUNT, DEFAULT_SENSITIVITY)]
    asked = modes + [s.mode for s in args.setting or []] + [s.mode for s in args.spectrogram_setting]
    for mode in asked:
        if mode not in available:
            parser.error(f"this build of the engine has no mode {mode!r} (it has {', '.join(available)})")

    if args.spectrogram:
        return write_spectrogram(args)
    if args.setting is not None and not args.modes:
        modes = list(dict.fromkeys(s.mode for s in args.setting))

    started = time.monotonic()
    noise_kinds = tuple(args.noises.split(",")) if args.noises else noises.NOISES
    snrs = tuple(float(s) for s in args.snrs.split(",")) if args.snrs else noises.SNRS
    for kind in noise_kinds:
        if kind not in noises.NOISES:
            parser.error(f"unknown noise {kind!r}")
    targets = CUT_TARGETS if args.match_cut is None and args.setting is None else tuple(args.match_cut or ())
    step = args.sweep_step if args.sweep_step is not None else (20.0 if args.quick else 10.0)
    if args.setting is not None and args.sweep_step is None:
        step = 0.0

    Case.pooled_kurtosis = args.pooled_kurtosis
    Case.amplitude_kurtosis = args.amplitude_kurtosis
    utterances = speech.load(args.cache, quick=args.quick)
    mixtures = noises.build(utterances, noise_kinds, snrs)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        cases = list(pool.map(Case, mixtures))
    bench = Bench(cases, args.jobs)

    # The sweep first: its cuts bracket the searches for a target cut.
    sweep = []
    if step > 0:
        amounts = np.arange(0.0, 100.0 + 1e-9, step)
        for mode in modes:
            sweep += [Setting(mode, float(a), DEFAULT_SENSITIVITY) for a in amounts]
        for setting in sweep:
            bench.run(setting)
    rows = main_rows(bench, modes, targets, args.setting)

    report = []
    seconds = sum(u.seconds for u in utterances)
    voices = sorted({u.speaker for u in utterances})
    report.append(
        f"Speech quality of vazezav {vazezav.__version__} (engine modes: {', '.join(available)}): "
        f"{len(utterances)} utterances ({seconds:.1f} s, {len(voices)} voices) × "
        f"{len(noise_kinds)} noises ({', '.join(noise_kinds)}) × SNR {', '.join(f'{s:g}' for s in snrs)} dB"
        f" = {len(cases)} mixtures{' (--quick)' if args.quick else ''}."
    )
    report.append("")
    report.append(
        f"Unprocessed input, mean: SNR {np.mean([c.snr_in for c in cases]):.2f} dB, segSNR "
        f"{np.mean([c.seg_in for c in cases]):.2f} dB, STOI {np.mean([c.stoi_in for c in cases]):.4f} over the speech; "
        f"noise kurtosis {np.mean([c.kurt_in for c in cases]):.2f}."
    )
    report.append("")
    report += table(["mode", "amount", "sens"] + HEADER + ["row"], [
        [s.mode, f"{s.amount:g}", f"{s.sensitivity:g}"] + metric_cells(bench.mean(s)) + [note] for s, note in rows
    ])

    def breakdown(title, column, groups):
        """Each main row split by one property of the mixtures."""
        report.extend(["", title, ""])
        lines = []
        for s, _ in rows:
            for label, belongs in groups:
                lines.append([s.mode, f"{s.amount:g}", f"{s.sensitivity:g}", label] + metric_cells(bench.mean(s, belongs)))
        report.extend(table(["mode", "amount", "sens", column] + HEADER, lines))

    breakdown("Per noise (mean over utterances and SNRs):", "noise",
              [(kind, lambda case, kind=kind: case.mixture.noise_kind == kind) for kind in noise_kinds])
    if args.per_snr:
        breakdown("Per SNR (mean over utterances and noises):", "SNR (dB)",
                  [(f"{snr:g}", lambda case, snr=snr: case.mixture.snr == snr) for snr in snrs])

    if sweep:
        report.append("")
        report.append(f"Amount sweep at sensitivity {DEFAULT_SENSITIVITY:g}:")
        report.append("")
        report += table(["mode", "amount", "sens"] + HEADER, [
            [s.mode, f"{s.amount:g}", f"{s.sensitivity:g}"] + metric_cells(bench.mean(s)) for s in sweep
        ])

    report.append("")
    report.append("Speech (48 kHz mono; package, version, files):")
    report.append("")
    report += describe_speech(utterances)
    report.append("")
    report.append(
        f"Noises: seeded per utterance and noise; pink and brown flat below {noises.SHAPING_FLOOR_HZ:g} Hz; "
        f"hum+hiss: {noises.HUM_HZ:g} Hz and harmonics to {noises.HUM_TOP_HZ:g} Hz falling as 1/k, white hiss "
        f"{-noises.HISS_DB:g} dB below. Mixture: {noises.LEAD:g} s noise (the profile is learned from it), the speech, "
        f"{noises.TRAIL:g} s noise."
    )
    elapsed = time.monotonic() - started
    report.append("")
    report.append(f"{bench.engine_runs} engine runs, {elapsed:.1f} s wall time, {args.jobs} thread(s).")

    text = "\n".join(report) + "\n"
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)


def write_spectrogram(args):
    import spectrogram

    try:
        name, kind, snr = args.spectrogram_of.split(":")
        snr = float(snr)
    except ValueError:
        raise SystemExit(f"--spectrogram-of takes UTTERANCE:NOISE:SNR, not {args.spectrogram_of!r}") from None
    if kind not in noises.NOISES:
        raise SystemExit(f"unknown noise {kind!r}")
    names = [u[0] for u in speech.UTTERANCES]
    if name not in names:
        raise SystemExit(f"unknown utterance {name!r}; there are {', '.join(names)}")
    quick = any(u[0] == name and u[3] for u in speech.UTTERANCES)
    utterance = next(u for u in speech.load(args.cache, quick=quick) if u.name == name)
    mixture = noises.build([utterance], (kind,), (snr,))[0]
    case = Case(mixture)
    outputs = []
    for setting in args.spectrogram_setting:
        cleaned = denoise(mixture.noisy, case.profile, setting)
        result = case.evaluate(cleaned)
        label = (
            f"{setting}: cut {result['cut']:.1f} dB, ΔSNR {result['dsnr']:+.2f} dB, "
            f"ΔSTOI {result['dstoi']:+.3f}, logKR {result['logkr']:.2f}"
        )
        outputs.append((label, cleaned))
        print(f"{args.spectrogram}: {label}")
    how = spectrogram.write(args.spectrogram, mixture.clean, mixture.noisy, outputs, RATE, mixture.label)
    print(f"{args.spectrogram}: {mixture.label} ({how})")


if __name__ == "__main__":
    main()
