"""Denoiser plays a stream as a host plays the plug-in: the samples do not
depend on how the stream is cut into blocks, learn() is LEARN NOISE, and
settings and profiles change between blocks."""

import copy
import math
import pickle

import numpy as np
import pytest

import vazezav
from conftest import recording, same_bits

RATE = 48000


@pytest.fixture(scope="module")
def profile():
    return vazezav.learn_profile(recording(RATE, 1, seconds=1.2, seed=21), RATE)


def play(denoiser, audio, sizes):
    """Feeds the audio in blocks of the given sizes, cycled, and joins the output."""
    outputs, position, index = [], 0, 0
    while position < len(audio):
        size = sizes[index % len(sizes)]
        outputs.append(denoiser.process(audio[position : position + size]))
        position += size
        index += 1
    return np.concatenate(outputs)


SIZES = {
    "1": [1],
    "64": [64],
    "333": [333],
    "4096": [4096],
    "uneven, empty blocks among them": list(np.random.default_rng(4).integers(0, 700, 50)),
}


@pytest.mark.parametrize("sizes", SIZES.values(), ids=SIZES.keys())
@pytest.mark.parametrize("channels", [1, 2])
def test_blocks_do_not_matter(sizes, channels, profile):
    # Blocks of one sample make a call per sample: a short stream is enough.
    seconds = 0.6 if sizes == [1] else 2.5
    audio = recording(RATE, channels, seconds=seconds, seed=8, noise_only=0.2)
    if channels == 1:
        audio = audio[:, 0]

    denoiser = vazezav.Denoiser(RATE, channels, profile, amount=80, sensitivity=55)
    streamed = play(denoiser, audio, sizes)
    assert same_bits(streamed, vazezav.denoise(audio, RATE, profile, amount=80, sensitivity=55, keep_latency=True))
    # Aligned by the latency, the stream is denoise's default output.
    assert denoiser.latency == vazezav.LATENCY == 1024
    aligned = vazezav.denoise(audio, RATE, profile, amount=80, sensitivity=55)
    assert same_bits(streamed[vazezav.LATENCY :], aligned[: len(audio) - vazezav.LATENCY])


@pytest.mark.parametrize("learn_at", [0.5, 1.2345])
def test_learn_is_the_tools_learn_at(learn_at, tool, tmp_path):
    # The tool raises the request before the 512-sample block that holds
    # that moment, as a click in a host lands between blocks.
    audio = recording(RATE, 2, seconds=4.5, seed=13, noise_only=2.5)
    saved = tmp_path / "learned.xml"
    expected, _ = tool.render(
        audio, RATE, "--learn-at", repr(learn_at), "--block", "512", "--keep-latency", "--save-profile", str(saved)
    )

    denoiser = vazezav.Denoiser(RATE, 2)
    assert denoiser.profile is None and not denoiser.learning
    request_block = math.floor(learn_at * RATE) // 512
    outputs = []
    for index, start in enumerate(range(0, len(audio), 512)):
        if index == request_block:
            denoiser.learn()
            assert denoiser.learning
        outputs.append(denoiser.process(audio[start : start + 512]))

    assert not denoiser.learning
    assert same_bits(np.concatenate(outputs), expected)
    assert denoiser.profile == vazezav.NoiseProfile.load(saved)


CHANGES = {
    "amount": (dict(amount=70), lambda denoiser: setattr(denoiser, "amount", 15), dict(amount=15)),
    "sensitivity": (dict(sensitivity=40), lambda denoiser: setattr(denoiser, "sensitivity", 95.55), dict(sensitivity=95.55)),
    "mode": (dict(mode="smooth"), lambda denoiser: setattr(denoiser, "mode", "gate"), dict(mode="gate")),
}


@pytest.mark.parametrize("before, change, after", CHANGES.values(), ids=CHANGES.keys())
def test_a_setting_changed_between_blocks_takes_effect_at_the_next_frame(before, change, after, profile):
    audio = recording(RATE, 2, seconds=3, seed=17, noise_only=2.0)
    changed_at = 40000
    denoiser = vazezav.Denoiser(RATE, 2, profile, **before)
    first = denoiser.process(audio[:changed_at])
    change(denoiser)
    second = denoiser.process(audio[changed_at:])
    streamed = np.concatenate([first, second])

    old = vazezav.denoise(audio, RATE, profile, keep_latency=True, **before)
    new = vazezav.denoise(audio, RATE, profile, keep_latency=True, **after)
    settled = changed_at + 2 * vazezav.LATENCY
    assert same_bits(streamed[:changed_at], old[:changed_at])
    assert not np.array_equal(streamed[changed_at:settled], old[changed_at:settled])
    # Once every frame in the output came after the change, it is as if the new setting had always been there.
    assert same_bits(streamed[settled:], new[settled:])
    assert getattr(denoiser, next(iter(after))) == next(iter(after.values()))


def test_a_profile_set_between_blocks_replaces_the_one_in_use(profile):
    audio = recording(RATE, 1, seconds=3, seed=19, noise_only=2.0)[:, 0]
    louder = vazezav.NoiseProfile(profile.magnitudes * 4, RATE)
    changed_at = 50000

    denoiser = vazezav.Denoiser(RATE, 1, profile)
    first = denoiser.process(audio[:changed_at])
    denoiser.profile = louder
    assert denoiser.profile == louder
    streamed = np.concatenate([first, denoiser.process(audio[changed_at:])])

    settled = changed_at + 2 * vazezav.LATENCY
    assert same_bits(streamed[settled:], vazezav.denoise(audio, RATE, louder, keep_latency=True)[settled:])

    with pytest.raises(ValueError, match="learned at 44100 Hz but the input is at 48000 Hz"):
        denoiser.profile = vazezav.NoiseProfile(profile.magnitudes, 44100)
    with pytest.raises(TypeError, match="cannot be taken away"):
        denoiser.profile = None
    assert denoiser.profile == louder


def test_blocks_come_back_in_the_shape_they_were_given(profile):
    audio = recording(RATE, 2, seconds=1, seed=23)
    expected = vazezav.denoise(audio, RATE, profile, keep_latency=True)

    planar = vazezav.Denoiser(RATE, 2, profile)
    out = np.concatenate([planar.process(np.ascontiguousarray(block.T), channels_first=True) for block in np.split(audio, 6)], axis=1)
    assert out.shape == (2, len(audio))
    assert same_bits(np.ascontiguousarray(out.T), expected)

    mono = vazezav.Denoiser(RATE, 1, profile)
    column = mono.process(audio[:, :1])
    flat = vazezav.Denoiser(RATE, 1, profile).process(audio[:, 0])
    assert column.shape == (len(audio), 1) and flat.shape == (len(audio),)
    assert same_bits(column[:, 0], flat)

    with pytest.raises(ValueError, match="this Denoiser takes 2 channels; the block has 1"):
        planar.process(audio[:, 0])
    assert planar.process(np.zeros((0, 2), np.float32)).shape == (0, 2)


def test_a_stream_cannot_be_copied_into_two_that_share_one_engine():
    stream = vazezav.Denoiser(RATE, 1)
    for duplicate in (copy.copy, copy.deepcopy, lambda s: pickle.loads(pickle.dumps(s))):
        with pytest.raises(TypeError, match="cannot be copied"):
            duplicate(stream)
