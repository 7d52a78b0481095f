"""What users pass as audio, checked and seen as the engine takes it:
(frames, channels) of native float32 or float64, without a copy wherever
numpy can give a view (transposed, sliced and read-only arrays included)."""

import numbers

import numpy as np


class Frames:
    """An input seen as (frames, channels), and how to shape a result of the
    same frames and channels the way the input came."""

    def __init__(self, audio, channels_first, what="audio"):
        array = _as_float_array(audio, what)
        self.mono = array.ndim == 1
        self.channels_first = check_switch(channels_first, "channels_first") and not self.mono

        if array.ndim == 1:
            view = array[:, np.newaxis]
        elif array.ndim == 2:
            view = array.T if self.channels_first else array
        else:
            layout = "(channels, frames)" if channels_first else "(frames, channels)"
            raise ValueError(f"{what} must be shaped (frames,) for mono or {layout}, not {array.shape}")

        self.shape = array.shape
        self.view = view
        self.looks_transposed = array.ndim == 2 and not self.channels_first and array.shape[1] > 2 >= array.shape[0] > 0

    def empty_output(self):
        """A float32 array shaped like the input, and its (frames, channels) view."""
        output = np.empty(self.shape, dtype=np.float32)
        if self.mono:
            return output, output[:, np.newaxis]
        return output, (output.T if self.channels_first else output)

    def explain(self, error):
        """A refusal of the channel count, with a hint where the array looks transposed."""
        if self.looks_transposed and "channels" in str(error):
            return ValueError(f"{error}; for an array of (channels, frames), pass channels_first=True")
        return error


def _as_float_array(audio, what):
    if audio is None:
        raise TypeError(f"{what} must be an array of samples, not None")

    if isinstance(audio, np.ndarray):
        array = audio
    elif isinstance(audio, (list, tuple, range)):
        # Python numbers carry no integer scale: they are the samples' values.
        # Anything else in the list (None, text, numpy's integer types) is
        # refused as it would be in an array.
        try:
            array = np.asarray(audio)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{what} must be a numpy array or a list of numbers ({error})") from None
        if array.dtype == np.dtype(int):  # Python's ints; numpy's smaller ones keep their type
            array = array.astype(np.float64)
        elif array.dtype.kind not in "iuf":
            raise TypeError(f"{what} must be a numpy array or a list of numbers, not a list holding {array.dtype} values")
    elif isinstance(audio, (str, bytes, numbers.Number)):
        raise TypeError(f"{what} must be an array of samples, not {type(audio).__name__}")
    else:
        array = np.asarray(audio)

    kind = array.dtype.kind
    if kind in "iu":
        scale = 2 ** (8 * array.dtype.itemsize - 1)
        # Unsigned PCM (8-bit WAV) has its zero at half scale.
        conversion = f"(audio - {scale}) / {scale}" if kind == "u" else f"audio / {scale}"
        raise TypeError(
            f"{what} must hold floating-point samples (float32 or float64, full scale 1.0), not {array.dtype}; "
            f"convert integer PCM first, e.g. {conversion}"
        )
    if kind != "f":
        raise TypeError(f"{what} must hold floating-point samples (float32 or float64), not {array.dtype}")

    # float16 and long double become float32, and foreign byte orders or
    # unaligned buffers native ones; float32 and float64 pass as they are.
    if array.dtype.itemsize not in (4, 8):
        array = array.astype(np.float32)
    if not array.dtype.isnative or not array.flags.aligned:
        array = array.astype(array.dtype.newbyteorder("="))
    return array


def check_rate(rate):
    """A sample rate as a float; TypeError for anything but a real number."""
    if isinstance(rate, bool) or not isinstance(rate, numbers.Real):
        raise TypeError(f"the sample rate must be a number of hertz, not {type(rate).__name__}")
    return _as_float(rate, "the sample rate must be a positive number of hertz")


def check_percent(value, name):
    """A setting in per cent, checked as given (before any rounding), as the
    tool checks the number typed."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number from 0 to 100, not {type(value).__name__}")
    if not 0 <= value <= 100:
        raise ValueError(f"{name} must lie between 0 and 100, not {value!r}")
    return float(value)


def check_switch(value, name):
    """A yes-or-no argument: True or False, not whatever bool() makes of it."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


MODES = ("gate", "smooth")


def check_mode(value):
    """The gain rule by its name: "gate" or "smooth"."""
    if not isinstance(value, str):
        raise TypeError(f"mode must be 'gate' or 'smooth', not {value!r}")
    if value not in MODES:
        raise ValueError(f"mode must be 'gate' or 'smooth', not {value!r}")
    return MODES[MODES.index(value)]  # the plain text, also for a str subclass


def _as_float(value, requirement):
    try:
        return float(value)
    except OverflowError:
        raise ValueError(f"{requirement}, not {value!r}") from None
