"""The engine works without the GIL: renders on several threads at once give
what they give one after another, a stream shared by threads takes their
blocks in turn, and Ctrl-C stops a long render on the main thread."""

import _thread
import collections
import signal
import sys
import threading

import numpy as np
import pytest

import vazezav
from conftest import recording, same_bits

RATE = 48000


def clean_a_file(seed):
    """What a worker does with one file: find the noise, learn, denoise."""
    channels = 1 + seed % 2
    audio = recording(RATE, channels, seconds=12, seed=seed, noise_only=1.5 + 0.1 * seed)
    start, end = vazezav.find_noise(audio, RATE)
    profile = vazezav.learn_profile(audio[round(start * RATE) : round(end * RATE)], RATE)
    return vazezav.denoise(audio, RATE, profile, amount=60 + seed)


def test_files_cleaned_on_threads_at_once_are_cleaned_as_one_after_another():
    seeds = [1, 2, 3, 4]
    one_after_another = [clean_a_file(seed) for seed in seeds]

    results = {}
    start_together = threading.Barrier(len(seeds))

    def worker(seed):
        start_together.wait()
        results[seed] = clean_a_file(seed)

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in seeds]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    for seed, expected in zip(seeds, one_after_another):
        assert same_bits(results[seed], expected), seed


def test_a_stream_fed_by_two_threads_takes_their_blocks_in_turn():
    # Every block is the same, so whatever the turns, the outputs are the
    # stream's outputs for blocks 0, 1, 2, ... in some order.
    profile = vazezav.learn_profile(recording(RATE, 1, seconds=1.1, seed=3), RATE)
    block = recording(RATE, 2, seconds=0.25, seed=5)
    blocks_per_thread = 40

    alone = vazezav.Denoiser(RATE, 2, profile)
    expected = collections.Counter(alone.process(block).tobytes() for _ in range(2 * blocks_per_thread))

    shared = vazezav.Denoiser(RATE, 2, profile)
    outputs = []
    start_together = threading.Barrier(2)

    def feed():
        start_together.wait()
        mine = [shared.process(block) for _ in range(blocks_per_thread)]
        outputs.extend(output.tobytes() for output in mine)

    threads = [threading.Thread(target=feed) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert collections.Counter(outputs) == expected


def test_settings_set_by_two_threads_at_once_are_both_kept():
    # One thread sets only the amount, the other only the sensitivity; each
    # setter writes both to the engine, so without turns one thread puts
    # back the other's old value. The engine must end with both last values.
    stream = vazezav.Denoiser(RATE, 1, amount=50, sensitivity=50)
    start_together = threading.Barrier(2)

    def set_many(name, base):
        start_together.wait()
        for k in range(300):
            setattr(stream, name, base + k % 2)

    threads = [threading.Thread(target=set_many, args=args) for args in (("amount", 10), ("sensitivity", 80))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    assert (stream.amount, stream.sensitivity) == (11, 81)
    block = recording(RATE, 1, seconds=0.5, seed=9)
    expected = vazezav.Denoiser(RATE, 1, amount=11, sensitivity=81).process(block)
    assert same_bits(stream.process(block), expected)


@pytest.fixture
def python_handles_ctrl_c():
    """Python's own Ctrl-C handler, as an interactive run has it. A shell that
    starts the suite in the background hands Python SIGINT ignored, and then
    interrupt_main() does nothing."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_a_long_render_on_the_main_thread(python_handles_ctrl_c):
    audio = np.zeros((240 * RATE, 2), np.float32)  # four minutes: far longer than the interrupt takes to arrive
    inside = threading.Event()
    events = []

    def watch(frame, event, function):
        if getattr(function, "__name__", None) == "denoise" and event.startswith("c_"):
            events.append(event)
            if event == "c_call":
                inside.set()

    def press_ctrl_c():
        inside.wait()
        _thread.interrupt_main()

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    sys.setprofile(watch)
    try:
        vazezav.denoise(audio, RATE)
        interrupted = False
    except KeyboardInterrupt:
        interrupted = True
    finally:
        sys.setprofile(None)
        presser.join()

    assert interrupted
    # The compiled render itself ended with the interrupt: it did not run to its end first.
    assert events == ["c_call", "c_exception"]
