"""What users pass: every layout numpy can hand over gives the same samples,
NaN and infinities enter as silence, and anything unusable is refused with
one line that says why, never a crash."""

import numpy as np
import pytest

import vazezav
from vazezav import _engine
from conftest import recording, same_bits

RATE = 48000


@pytest.fixture(scope="module")
def stereo():
    return recording(RATE, 2, seconds=2.5, seed=31)


@pytest.fixture(scope="module")
def profile(stereo):
    return vazezav.learn_profile(stereo[: RATE + 2000], RATE)


def unaligned(array):
    """The same samples one byte off their natural alignment."""
    raw = np.zeros(array.nbytes + 1, np.uint8)
    shifted = np.frombuffer(raw.data, dtype=array.dtype, count=array.size, offset=1).reshape(array.shape)
    shifted[...] = array
    assert not shifted.flags.aligned
    return shifted


def read_only(array):
    array = array.copy()
    array.setflags(write=False)
    return array


# Each layout gives (what is passed, channels_first, how the result is laid out back as (frames, channels)).
LAYOUTS = {
    "contiguous": lambda a: (a, False, lambda r: r),
    "Fortran order": lambda a: (np.asfortranarray(a), False, lambda r: r),
    "planar, channels first": lambda a: (np.ascontiguousarray(a.T), True, lambda r: r.T),
    "a transposed view, channels first": lambda a: (np.asfortranarray(a).T, True, lambda r: r.T),
    "read-only": lambda a: (read_only(a), False, lambda r: r),
    "big-endian float32": lambda a: (a.astype(">f4"), False, lambda r: r),
    "big-endian float64": lambda a: (a.astype(">f8"), False, lambda r: r),
    "unaligned": lambda a: (unaligned(a), False, lambda r: r),
    "a list of frames": lambda a: (a.tolist(), False, lambda r: r),
    "a tuple of frames": lambda a: (tuple(map(tuple, a.tolist())), False, lambda r: r),
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_every_layout_gives_the_same_samples(layout, stereo, profile):
    expected = vazezav.denoise(stereo, RATE, profile)
    given, channels_first, back = layout(stereo)
    result = vazezav.denoise(given, RATE, profile, channels_first=channels_first)
    assert result.dtype == np.float32 and result.flags.c_contiguous
    assert same_bits(np.ascontiguousarray(back(result)), expected)

    assert vazezav.learn_profile(given, RATE, channels_first=channels_first) == vazezav.learn_profile(stereo, RATE)
    assert vazezav.find_noise(given, RATE, channels_first=channels_first) == vazezav.find_noise(stereo, RATE)


def test_a_strided_slice_is_read_where_it_lies(stereo, profile):
    every_other = stereo[::2, ::-1]
    assert same_bits(vazezav.denoise(every_other, RATE, profile), vazezav.denoise(every_other.copy(), RATE, profile))
    mono_column = stereo[:, 1]
    assert same_bits(vazezav.denoise(mono_column, RATE, profile), vazezav.denoise(mono_column.copy(), RATE, profile))


def test_float64_is_rounded_to_float32_as_a_host_hands_it_over(stereo, profile):
    rng = np.random.default_rng(2)
    fine = stereo.astype(np.float64) + rng.uniform(-3e-8, 3e-8, stereo.shape)
    assert same_bits(vazezav.denoise(fine, RATE, profile), vazezav.denoise(fine.astype(np.float32), RATE, profile))
    # Other float widths are taken as float32.
    half = stereo.astype(np.float16)
    assert same_bits(vazezav.denoise(half, RATE, profile), vazezav.denoise(half.astype(np.float32), RATE, profile))


def test_nan_and_infinities_enter_as_silence(stereo, profile):
    spoiled, silenced = stereo.copy(), stereo.copy()
    for index, value in [(1000, np.nan), (30000, np.inf), (70000, -np.inf), (100001, np.nan)]:
        spoiled[index, index % 2] = value
        silenced[index, index % 2] = 0.0
    spoiled[80000:80300, :] = np.nan
    silenced[80000:80300, :] = 0.0

    result = vazezav.denoise(spoiled, RATE, profile)
    assert np.all(np.isfinite(result))
    assert same_bits(result, vazezav.denoise(silenced, RATE, profile))
    assert vazezav.learn_profile(spoiled, RATE) == vazezav.learn_profile(silenced, RATE)
    assert vazezav.find_noise(spoiled, RATE) == vazezav.find_noise(silenced, RATE)

    stream = vazezav.Denoiser(RATE, 2, profile)
    assert same_bits(stream.process(spoiled), vazezav.denoise(silenced, RATE, profile, keep_latency=True))


def test_empty_audio_gives_empty_audio(profile):
    assert vazezav.denoise(np.zeros(0, np.float32), RATE).shape == (0,)
    assert vazezav.denoise(np.zeros((0, 2)), RATE, profile).shape == (0, 2)
    assert vazezav.denoise(np.zeros((2, 0)), RATE, channels_first=True).shape == (2, 0)


# -----------------------------------------------------------------------------
SHORT = np.zeros(RATE, np.float32)
STEREO = np.zeros((RATE // 10, 2), np.float32)
FOREIGN = vazezav.NoiseProfile(np.ones(513), 44100)

REFUSALS = [
    # what, call, exception, words of its message
    ("three channels", lambda: vazezav.denoise(np.zeros((100, 3)), RATE), ValueError, "only mono and stereo audio can be processed (this has 3 channels)"),
    ("no channels", lambda: vazezav.denoise(np.zeros((100, 0)), RATE), ValueError, "this has 0 channels"),
    ("channels first, unsaid", lambda: vazezav.denoise(np.zeros((2, 4800)), RATE), ValueError, "pass channels_first=True"),
    ("a profile at another rate", lambda: vazezav.denoise(STEREO, RATE, FOREIGN), ValueError, "learned at 44100 Hz but the input is at 48000 Hz"),
    ("three dimensions", lambda: vazezav.denoise(np.zeros((10, 2, 2)), RATE), ValueError, "must be shaped (frames,) for mono or (frames, channels)"),
    ("no dimension", lambda: vazezav.denoise(np.array(0.5), RATE), ValueError, "must be shaped"),
    ("a number", lambda: vazezav.denoise(0.5, RATE), TypeError, "must be an array of samples, not float"),
    ("amount above 100", lambda: vazezav.denoise(STEREO, RATE, amount=101), ValueError, "amount must lie between 0 and 100"),
    ("mode unknown", lambda: vazezav.denoise(STEREO, RATE, mode="soft"), ValueError, "mode must be 'gate' or 'smooth', not 'soft'"),
    ("mode in other case", lambda: vazezav.Denoiser(RATE, 1, mode="Smooth"), ValueError, "mode must be 'gate' or 'smooth'"),
    ("mode not a text", lambda: setattr(vazezav.Denoiser(RATE, 1), "mode", 1), TypeError, "mode must be 'gate' or 'smooth', not 1"),
    ("amount below 0", lambda: vazezav.denoise(STEREO, RATE, amount=-0.5), ValueError, "amount must lie between 0 and 100"),
    ("amount not a number", lambda: vazezav.denoise(STEREO, RATE, amount=float("nan")), ValueError, "amount must lie between 0 and 100"),
    ("sensitivity above 100", lambda: vazezav.denoise(STEREO, RATE, sensitivity=100.5), ValueError, "sensitivity must lie between 0 and 100"),
    ("sensitivity as text", lambda: vazezav.denoise(STEREO, RATE, sensitivity="40"), TypeError, "sensitivity must be a number"),
    ("rate zero", lambda: vazezav.denoise(STEREO, 0), ValueError, "the sample rate must be a positive number of hertz"),
    ("rate negative", lambda: vazezav.learn_profile(SHORT, -48000), ValueError, "positive number of hertz"),
    ("rate NaN", lambda: vazezav.find_noise(STEREO, float("nan")), ValueError, "positive number of hertz"),
    ("rate infinite", lambda: vazezav.Denoiser(float("inf"), 2), ValueError, "positive number of hertz"),
    ("rate huge", lambda: vazezav.denoise(STEREO, 1e12), ValueError, "at most 1000000000 Hz"),
    ("rate huge, learning", lambda: vazezav.learn_profile(SHORT, 1e15), ValueError, "at most 1000000000 Hz"),
    ("rate None", lambda: vazezav.denoise(STEREO, None), TypeError, "sample rate must be a number of hertz"),
    ("rate as text", lambda: vazezav.denoise(STEREO, "48000"), TypeError, "sample rate must be a number of hertz"),
    ("audio None", lambda: vazezav.denoise(None, RATE), TypeError, "audio must be an array of samples, not None"),
    ("int16 samples", lambda: vazezav.denoise(np.zeros(100, np.int16), RATE), TypeError, "not int16; convert integer PCM first, e.g. audio / 32768"),
    ("int32 samples", lambda: vazezav.find_noise(np.zeros(100, np.int32), RATE), TypeError, "audio / 2147483648"),
    ("booleans", lambda: vazezav.denoise(np.zeros(100, bool), RATE), TypeError, "floating-point samples"),
    ("complex samples", lambda: vazezav.denoise(np.zeros(100, complex), RATE), TypeError, "floating-point samples"),
    ("objects", lambda: vazezav.denoise(np.array([None, 1.0]), RATE), TypeError, "floating-point samples"),
    ("text", lambda: vazezav.denoise("noise.wav", RATE), TypeError, "not str"),
    ("a ragged list", lambda: vazezav.denoise([[0.1, 0.2], [0.3]], RATE), TypeError, "a list of numbers"),
    ("a list of text", lambda: vazezav.denoise(["a", "b"], RATE), TypeError, "a list of numbers"),
    ("a profile as a path", lambda: vazezav.denoise(STEREO, RATE, "room.xml"), TypeError, "must be a vazezav.NoiseProfile, not str"),
    ("noise too short", lambda: vazezav.learn_profile(SHORT, RATE), ValueError, "the noise is 1.000 s long; learning needs at least 1.019 s (48896 samples at 48000 Hz)"),
    ("noise too short, 44.1 kHz", lambda: vazezav.learn_profile(np.zeros(100), 44100), ValueError, "learning needs at least 1.022 s (45056 samples at 44100 Hz)"),
    ("no noise", lambda: vazezav.learn_profile(np.zeros(0), RATE), ValueError, "the noise is 0.000 s long"),
    ("finding in too little", lambda: vazezav.find_noise(SHORT, RATE), ValueError, "the input is 1.000 s long; finding the noise needs at least 1.019 s"),
    ("finding in silence", lambda: vazezav.find_noise(np.zeros(3 * RATE), RATE), ValueError, "no stretch of 1.019 s without fades, dropouts or silence"),
    ("a stream of three channels", lambda: vazezav.Denoiser(RATE, 3), ValueError, "only mono and stereo audio can be processed"),
    ("a stream of 2.0 channels", lambda: vazezav.Denoiser(RATE, 2.0), TypeError, "channels must be 1 or 2"),
    ("a stream with a foreign profile", lambda: vazezav.Denoiser(RATE, 1, FOREIGN), ValueError, "learned at 44100 Hz"),
    ("a stream's amount set too high", lambda: setattr(vazezav.Denoiser(RATE, 1), "amount", 250), ValueError, "amount must lie between 0 and 100"),
    ("a stream's block too wide", lambda: vazezav.Denoiser(RATE, 2).process(np.zeros((10, 3))), ValueError, "takes 2 channels; the block has 3"),
    ("a stream's block of int16", lambda: vazezav.Denoiser(RATE, 1).process(np.zeros(10, np.int16)), TypeError, "the block must hold floating-point samples"),
    ("a stream's block channels first, unsaid", lambda: vazezav.Denoiser(RATE, 2).process(np.zeros((2, 4800))), ValueError, "pass channels_first=True"),
    ("a stream of 2**31 channels", lambda: vazezav.Denoiser(RATE, 2**31), ValueError, "only mono and stereo audio can be processed"),
    # Settings are checked as given, as the tool checks the number typed,
    # not after rounding to the engine's float.
    ("amount a hair above 100", lambda: vazezav.denoise(STEREO, RATE, amount=100.0000001), ValueError, "amount must lie between 0 and 100"),
    ("amount a hair below 0", lambda: vazezav.denoise(STEREO, RATE, amount=-1e-50), ValueError, "amount must lie between 0 and 100"),
    ("amount past any float", lambda: vazezav.Denoiser(RATE, 1, amount=10**400), ValueError, "amount must lie between 0 and 100"),
    ("rate past any float", lambda: vazezav.denoise(STEREO, 10**400), ValueError, "positive number of hertz"),
    ("keep_latency as text", lambda: vazezav.denoise(STEREO, RATE, keep_latency="no"), TypeError, "keep_latency must be True or False"),
    ("channels_first as text", lambda: vazezav.denoise(STEREO, RATE, channels_first="no"), TypeError, "channels_first must be True or False"),
    ("a list holding None", lambda: vazezav.denoise([None] * 100, RATE), TypeError, "a list of numbers"),
    ("a list of numbers as text", lambda: vazezav.denoise(["0.5"] * 100, RATE), TypeError, "a list of numbers"),
    ("a list of int16 samples", lambda: vazezav.denoise([np.int16(1)] * 100, RATE), TypeError, "convert integer PCM first"),
    ("uint8 samples", lambda: vazezav.denoise(np.zeros(100, np.uint8), RATE), TypeError, "e.g. (audio - 128) / 128"),
]


@pytest.mark.parametrize("what, call, error, words", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_unusable_input_is_refused_in_one_line_that_says_why(what, call, error, words):
    with pytest.raises(error) as refused:
        call()
    message = str(refused.value)
    assert words in message
    assert "\n" not in message


def test_a_failed_setting_leaves_the_stream_as_it_was():
    stream = vazezav.Denoiser(RATE, 1, amount=30)
    with pytest.raises(ValueError):
        stream.amount = 101
    assert stream.amount == 30
    expected = vazezav.denoise(SHORT + 0.1, RATE, amount=30, keep_latency=True)
    assert same_bits(stream.process(SHORT + 0.1), expected)


def test_a_huge_but_taken_rate_learns_without_overflow():
    # The pass at the highest rate counts 3.9 million frames; learn() must
    # take that count as it is, not as a wrapped-around number.
    stream = vazezav.Denoiser(_engine.highest_sample_rate, 1)
    stream.learn()
    stream.process(np.full(20 * 4096, 0.1, np.float32))
    assert stream.learning and stream.profile is None


# -----------------------------------------------------------------------------
# The compiled half trusts the Python half's shaping, but called directly it
# still refuses what would read or write out of bounds.
GOOD_IN = np.zeros((100, 2), np.float32)
DIRECT = [
    ("one-dimensional input", lambda: _engine.denoise(np.zeros(100, np.float32), np.zeros((100, 1), np.float32), RATE, None, 70, 40, False)),
    ("integer input", lambda: _engine.denoise(np.zeros((100, 2), np.int16), np.zeros((100, 2), np.float32), RATE, None, 70, 40, False)),
    ("short output", lambda: _engine.denoise(GOOD_IN, np.zeros((99, 2), np.float32), RATE, None, 70, 40, False)),
    ("float64 output", lambda: _engine.denoise(GOOD_IN, np.zeros((100, 2)), RATE, None, 70, 40, False)),
    ("read-only output", lambda: _engine.denoise(GOOD_IN, read_only(GOOD_IN), RATE, None, 70, 40, False)),
    ("unaligned input", lambda: _engine.find_noise(unaligned(np.zeros((100, 2), np.float32)), RATE)),
    ("profile of 512 bins", lambda: _engine.denoise(GOOD_IN, GOOD_IN.copy(), RATE, (np.zeros(512, np.float32), RATE), 70, 40, False)),
]


@pytest.mark.parametrize("what, call", DIRECT, ids=[case[0] for case in DIRECT])
def test_the_compiled_half_refuses_arrays_it_cannot_use(what, call):
    with pytest.raises((TypeError, ValueError)):
        call()
