"""QEN VAZEZAV's noise reducer for numpy arrays: the plug-in's own engine,
giving the same samples as the plug-in and vazezav-render.

    import soundfile, vazezav
    audio, rate = soundfile.read("take.wav", dtype="float32")
    start, end = vazezav.find_noise(audio, rate)
    profile = vazezav.learn_profile(audio[round(start * rate):round(end * rate)], rate)
    clean = vazezav.denoise(audio, rate, profile, amount=80)

Audio is (frames,) for mono or (frames, channels) for stereo, float32 or
float64 in -1..1 (float64 is rounded to float32 first, as a host hands it
to the plug-in); channels_first=True takes (channels, frames). Results are
float32 in the layout given. The engine works without the GIL, so threads
can clean files in parallel.
"""

import numbers
import threading

from . import _engine
from ._audio import Frames, check_mode, check_percent, check_rate, check_switch
from ._profile import NoiseProfile

__version__ = _engine.__version__
__all__ = ["NoiseProfile", "Denoiser", "denoise", "find_noise", "learn_profile", "LATENCY"]

#: Samples by which the engine's raw output trails its input.
LATENCY = _engine.fft_size


def learn_profile(noise, rate, *, channels_first=False):
    """Learns a noise profile from a noise-only recording, as pressing LEARN
    NOISE in the plug-in learns it: from the first channel, over the first
    whole pass of one second of 256-sample hops (187 frames at 48 kHz). The
    recording needs that second plus one 1024-sample frame (1.019 s at
    48 kHz); later samples are not used."""
    frames = Frames(noise, channels_first, "noise")
    try:
        magnitudes, profile_rate = _engine.learn_profile(frames.view, check_rate(rate))
    except ValueError as error:
        raise frames.explain(error) from None
    return NoiseProfile(magnitudes, profile_rate)


def find_noise(audio, rate, *, channels_first=False):
    """The noise-only stretch that `vazezav-render --noise auto` learns from,
    as (start, end) in seconds: of the stretches long enough to learn from
    that hold no 256-sample hop more than 6 dB below the file's typical
    quiet level, the one whose hop levels are lowest and steadiest.
    round(start * rate) and round(end * rate) give its samples."""
    frames = Frames(audio, channels_first)
    rate = check_rate(rate)
    try:
        first, last = _engine.find_noise(frames.view, rate)
    except ValueError as error:
        raise frames.explain(error) from None
    return first / rate, last / rate


def denoise(audio, rate, profile=None, amount=70, sensitivity=40, keep_latency=False, *, mode="gate", channels_first=False):
    """Cleans a recording with a noise profile, exactly as vazezav-render
    does (`--float`): the same samples, bit for bit.

    amount and sensitivity are the plug-in's settings in per cent (0-100);
    mode is its gain rule, "gate" (the default) or "smooth".
    Without a profile the audio passes almost unchanged, as in a fresh
    plug-in. By default the output is aligned with the input; with
    keep_latency it is the engine's raw output, LATENCY samples late (the
    last LATENCY input samples then never come out). Either way it has the
    input's shape."""
    frames = Frames(audio, channels_first)
    output, output_view = frames.empty_output()
    try:
        _engine.denoise(
            frames.view,
            output_view,
            check_rate(rate),
            _profile_parts(profile),
            check_percent(amount, "amount"),
            check_percent(sensitivity, "sensitivity"),
            check_mode(mode),
            check_switch(keep_latency, "keep_latency"),
        )
    except ValueError as error:
        raise frames.explain(error) from None
    return output


class Denoiser:
    """The engine for a stream, played block by block as a host plays the
    plug-in: each block's output is the engine's raw output, LATENCY samples
    late, and however the stream is cut into blocks the samples are the
    same. Settings and the profile may change between blocks; learn()
    starts a learning pass as LEARN NOISE does. Calls from several threads
    take turns."""

    def __init__(self, rate, channels, profile=None, amount=70, sensitivity=40, mode="gate"):
        if isinstance(channels, bool) or not isinstance(channels, numbers.Integral):
            raise TypeError(f"channels must be 1 or 2, not {channels!r}")
        if not 1 <= channels <= 2:
            raise ValueError(f"only mono and stereo audio can be processed (this has {channels} channels)")
        amount = check_percent(amount, "amount")
        sensitivity = check_percent(sensitivity, "sensitivity")
        mode = check_mode(mode)
        self._stream = _engine.StreamEngine(check_rate(rate), int(channels), _profile_parts(profile), amount, sensitivity, mode)
        self._settings = (amount, sensitivity, mode)
        # Setting one of the two settings writes both: threads take turns.
        self._settings_lock = threading.Lock()

    def process(self, block, *, channels_first=False):
        """The next block of the stream, (frames,) or (frames, channels)
        (or (channels, frames) with channels_first); returns the output
        block, float32, of the same shape."""
        frames = Frames(block, channels_first, "the block")
        output, output_view = frames.empty_output()
        try:
            self._stream.process(frames.view, output_view)
        except ValueError as error:
            raise frames.explain(error) from None
        return output

    def learn(self):
        """Starts a learning pass at the next frame: one second of the first
        channel, after which its profile is in use (see `profile`)."""
        self._stream.learn()

    @property
    def learning(self):
        """True from learn() until the pass has ended."""
        return self._stream.learning

    @property
    def latency(self):
        """Samples by which the output trails the input."""
        return LATENCY

    @property
    def sample_rate(self):
        return self._stream.sample_rate

    @property
    def channels(self):
        return self._stream.channels

    @property
    def profile(self):
        """The profile in use: the one given or set, or the one the last
        learning pass learned; None before either."""
        parts = self._stream.profile()
        return None if parts is None else NoiseProfile(*parts)

    @profile.setter
    def profile(self, profile):
        if profile is None:
            raise TypeError("a profile cannot be taken away; make a new Denoiser for a stream without one")
        self._stream.set_profile(_profile_parts(profile))

    def _setting(index, name, doc, check=check_percent):
        def get(self):
            return self._settings[index]

        def set(self, value):
            value = check(value, name)
            with self._settings_lock:
                settings = list(self._settings)
                settings[index] = value
                self._stream.set_settings(*settings)
                self._settings = tuple(settings)

        return property(get, set, doc=doc)

    amount = _setting(0, "amount", "AMOUNT in per cent; a change takes effect at the next frame.")
    sensitivity = _setting(1, "sensitivity", "SENS in per cent; a change takes effect at the next frame.")
    mode = _setting(2, "mode", 'The gain rule, "gate" or "smooth"; a change takes effect at the next frame.', lambda value, name: check_mode(value))
    del _setting

    def __copy__(self):
        raise TypeError("a Denoiser is a running stream and cannot be copied; make a new one with the same settings")

    def __deepcopy__(self, memo):
        return self.__copy__()

    def __reduce__(self):
        return self.__copy__()

    def __repr__(self):
        return (
            f"Denoiser(rate={self.sample_rate:g}, channels={self.channels}, amount={self.amount:g}, "
            f"sensitivity={self.sensitivity:g}, mode={self.mode!r}, profile={self.profile!r})"
        )


def _profile_parts(profile):
    if profile is None:
        return None
    if not isinstance(profile, NoiseProfile):
        raise TypeError(f"profile must be a vazezav.NoiseProfile, not {type(profile).__name__}")
    return profile._parts()
