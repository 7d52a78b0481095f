"""Profiles travel between the module, vazezav-render and the plug-in's
saved state with every magnitude intact, and files are written whole or
not at all."""

import fcntl
import json
import os
import pickle
import re
import stat

import numpy as np
import pytest

import vazezav
from conftest import DATA, recording, same_bits, write_wav


def awkward_magnitudes(seed):
    """Magnitudes across the whole float range: random bit patterns, the
    largest float, subnormals, zero, and neighbours of powers of ten."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 0x7F7FFFFF, size=vazezav._profile.NUM_BINS, dtype=np.uint32)
    values = bits.view(np.float32).copy()
    special = np.array([0.0, 1e-45, 1.1754944e-38, 1.1754942e-38, 3.4028235e38, 1e-5, 1e-4, 0.1, 1.0, 10.0, 1e7, 16777216.0, 1.5e11], np.float32)
    values[: len(special)] = special
    values[len(special) : len(special) + 20] = np.nextafter(np.float32(1e-3), np.float32(1)) * np.arange(1, 21, dtype=np.float32)
    return values


def formula_profile():
    """The profile in tests/data/plugin-state.bin, by the formula its C++ test uses."""
    bins = np.arange(vazezav._profile.NUM_BINS)
    return vazezav.NoiseProfile((bins * 7919 % 1000 + 1).astype(np.float32) * np.float32(1.2345678e-5), 48000)


# -----------------------------------------------------------------------------
_TEXTS = json.loads((DATA / "profile-texts.json").read_text(encoding="utf-8"))["cases"]


@pytest.mark.parametrize("case", _TEXTS, ids=[case["what"] for case in _TEXTS])
def test_the_table_of_profile_texts_every_reader_runs(case):
    def magnitudes(count):
        return " ".join(str(b) for b in range(count))

    text = case["text"].replace("{M512}", magnitudes(512)).replace("{M}", magnitudes(513))
    if case["rate"] is None:
        with pytest.raises(ValueError, match="is not a noise profile|holds an unusable noise profile"):
            vazezav.NoiseProfile.from_state(text)
        return
    profile = vazezav.NoiseProfile.from_state(text)
    assert profile.sample_rate == case["rate"]
    assert profile.magnitudes.tolist() == list(range(513))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_a_profile_saved_here_is_read_by_the_tool_bit_for_bit(seed, tool, tmp_path):
    profile = vazezav.NoiseProfile(awkward_magnitudes(seed), 48000)
    ours = tmp_path / "ours.xml"
    profile.save(ours)

    # The tool reads it and writes back the very same file.
    again = tmp_path / "again.xml"
    audio = recording(48000, 1, seconds=2, seed=seed)[:, 0]
    expected, _ = tool.render(audio, 48000, "--profile", str(ours), "--save-profile", str(again))
    assert again.read_bytes() == ours.read_bytes()
    assert same_bits(vazezav.denoise(audio, 48000, profile), expected)


def test_a_learned_profile_reads_back_identical_and_its_level_is_the_tools(tool, tmp_path):
    audio = recording(44100, 2, seed=3)
    saved = tmp_path / "tool.xml"
    _, messages = tool.render(audio, 44100, "--noise", "0:1.3", "--save-profile", str(saved))

    profile = vazezav.NoiseProfile.load(saved)
    assert profile == vazezav.learn_profile(audio[: round(1.3 * 44100)], 44100)
    assert profile.sample_rate == 44100
    assert f"learned noise {profile.level_dbfs:.1f} dBFS" in messages
    assert profile.to_xml().encode() == saved.read_bytes()


def test_the_plugins_saved_state_holds_the_profile_it_was_given():
    kept = DATA / "plugin-state.bin"
    expected = formula_profile()

    assert vazezav.NoiseProfile.load(kept) == expected
    state = kept.read_bytes()
    assert vazezav.NoiseProfile.from_state(state) == expected
    # The same state as the XML text inside it (a host that keeps XML).
    text = state[8:].rstrip(b"\0").decode()
    assert vazezav.NoiseProfile.from_state(text) == expected


@pytest.mark.parametrize(
    "rate, text",
    [
        (48000, "48000"),
        (44100.5, "44100.5"),
        (8000.25, "8000.25"),
        (123456789012.0, "123456789012"),
        (1e9, "1e+09"),
        (0.001, "0.001"),
        (1e-7, "1e-07"),
        (1.5e16, "1.5e+16"),
    ],
)
def test_the_rate_is_written_as_the_tool_writes_it(rate, text):
    profile = vazezav.NoiseProfile(np.zeros(513), rate)
    assert f'<NOISE_PROFILE sampleRate="{text}" magnitudes="0 0 0' in profile.to_xml()
    assert vazezav.NoiseProfile.from_state(profile.to_xml()).sample_rate == rate


# -----------------------------------------------------------------------------
GOOD = " ".join(["0.5"] * 513)


def with_token(index, token, **more):
    """513 magnitudes of 0.5 but for the token at `index` (and at bins named b<N> in `more`)."""
    tokens = ["0.5"] * 513
    tokens[index] = token
    for name, other in more.items():
        tokens[int(name[1:])] = other
    return " ".join(tokens)


def profile_file(rate, magnitudes):
    rate_attribute = "" if rate is None else f' sampleRate="{rate}"'
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<NOISE_PROFILE{rate_attribute} magnitudes="{magnitudes}"/>\n'


READ_ALIKE = [
    ("plain", "48000", GOOD),
    ("minus zero", "48000", with_token(3, "-0")),
    ("plus signs", "+48000", with_token(0, "+1.5")),
    ("bare points", "48000.", with_token(7, ".5", b8="5.")),
    ("exponents", "4.8e4", with_token(100, "1E-3", b101="2.5e-1", b102="3e+2")),
    ("tabs and newlines", " 48000\t", GOOD.replace(" ", "\t", 5).replace(" ", "\n", 5)),
    ("smallest subnormal", "48000", with_token(9, "1e-45")),
    ("largest float", "48000", with_token(9, "3.4028235e38")),
    # Halfway between 1 and the next float: ties go to the even one, and a
    # hair above halfway (a hair that rounding to double first would lose) goes up.
    ("halfway between two floats", "48000", with_token(11, "1.000000059604644775390625")),
    ("a hair above halfway", "48000", with_token(11, "1.00000005960464477539062500000001")),
    ("a hair below halfway", "48000", with_token(11, "1.00000005960464477539062499999999")),
]

REFUSED_ALIKE = [
    ("512 values", "48000", " ".join(["0.5"] * 512)),
    ("514 values", "48000", GOOD + " 1"),
    ("no values", "48000", ""),
    ("a negative value", "48000", with_token(40, "-0.5")),
    ("nan", "48000", with_token(0, "nan")),
    ("infinity", "48000", with_token(512, "inf")),
    ("not one number", "48000", with_token(100, "1-2")),
    ("hexadecimal", "48000", with_token(100, "0x10")),
    ("too large for a float", "48000", with_token(100, "1e39")),
    ("rounds to infinity", "48000", with_token(100, "3.4028236e38")),
    ("too small for a float", "48000", with_token(100, "7e-46")),
    ("rate 0", "0", GOOD),
    ("negative rate", "-48000", GOOD),
    ("rate not a number", "fast", GOOD),
    ("rate infinite", "1e999", GOOD),
    ("no rate", None, GOOD),
]


@pytest.mark.parametrize("name, rate, magnitudes", READ_ALIKE, ids=[case[0] for case in READ_ALIKE])
def test_what_the_tool_reads_is_read_alike(name, rate, magnitudes, tool, tmp_path):
    given = tmp_path / "given.xml"
    given.write_text(profile_file(rate, magnitudes))
    written = tmp_path / "written.xml"
    tool.render(recording(48000, 1, seconds=1.2)[:, 0], 48000, "--profile", str(given), "--save-profile", str(written))
    assert vazezav.NoiseProfile.load(given) == vazezav.NoiseProfile.load(written)


@pytest.mark.parametrize("name, rate, magnitudes", REFUSED_ALIKE, ids=[case[0] for case in REFUSED_ALIKE])
def test_what_the_tool_refuses_is_refused_alike(name, rate, magnitudes, tool, tmp_path):
    given = tmp_path / "given.xml"
    given.write_text(profile_file(rate, magnitudes))
    with pytest.raises(ValueError, match="holds an unusable noise profile"):
        vazezav.NoiseProfile.load(given)

    source = tmp_path / "in.wav"
    write_wav(source, recording(48000, 1, seconds=1.2)[:, 0], 48000)
    result = tool.run(str(source), str(tmp_path / "out.wav"), "--profile", str(given), check=False)
    assert result.returncode != 0 and "unusable noise profile" in result.stderr


ELEMENT = f'<NOISE_PROFILE sampleRate="48000" magnitudes="{GOOD}"/>'


def host_state(text, length=None):
    data = text.encode("utf-8") + b"\0"
    return b"VC2!" + (len(data) if length is None else length).to_bytes(4, "little") + data


# Where a profile may sit in a file, and the markup around it: the module
# reads what the tool (and the plug-in) read, and refuses what they refuse.
WRAPPINGS = [
    ("as saved", ELEMENT.encode(), True),
    ("as saved, then a zero byte", ELEMENT.encode() + b"\0", True),
    ("space before the declaration", b'\n  <?xml version="1.0" encoding="UTF-8"?>' + ELEMENT.encode(), True),
    ("in a state as XML", f"<PARAMETERS><PARAM id='amount' value='70'/>{ELEMENT}</PARAMETERS>".encode(), True),
    ("in a state as a host keeps it", host_state(f"<PARAMETERS>{ELEMENT}</PARAMETERS>"), True),
    ("a byte-order mark first", b"\xef\xbb\xbf" + ELEMENT.encode(), True),
    ("a byte-order mark before the declaration", b'\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\n' + ELEMENT.encode(), True),
    ("in a state as a host keeps it, after a byte-order mark", host_state(f"\ufeff<PARAMETERS>{ELEMENT}</PARAMETERS>"), True),
    ("its tag in lower case", ELEMENT.replace("NOISE_PROFILE", "noise_profile").encode(), True),
    ("a state whose length is negative", host_state(ELEMENT, length=0xFFFFFFFF), False),
    ("a document type with an entity", b'<!DOCTYPE P [<!ENTITY r "48000">]>' + ELEMENT.replace('"48000"', '"&r;"').encode(), False),
    ("a processing instruction inside", ELEMENT.replace("/>", "><?pi?></NOISE_PROFILE>").encode(), False),
    ("bytes that are not UTF-8", ('<?xml version="1.0" encoding="ISO-8859-1"?>' + ELEMENT.replace("<NOISE_PROFILE", '<NOISE_PROFILE note="\xe9"')).encode("latin-1"), False),
]


@pytest.mark.parametrize("name, content, read", WRAPPINGS, ids=[case[0] for case in WRAPPINGS])
def test_the_module_reads_the_files_the_tool_reads(name, content, read, tool, tmp_path):
    given = tmp_path / "given.xml"
    given.write_bytes(content)
    source = write_wav(tmp_path / "in.wav", recording(48000, 1, seconds=1.2)[:, 0], 48000)
    written = tmp_path / "written.xml"
    result = tool.run(str(source), str(tmp_path / "out.wav"), "--profile", str(given), "--save-profile", str(written), check=False)
    assert (result.returncode == 0) == read, result.stderr
    if read:
        assert vazezav.NoiseProfile.load(given) == vazezav.NoiseProfile.load(written) == vazezav.NoiseProfile(np.full(513, 0.5), 48000)
    else:
        with pytest.raises(ValueError, match="is not a noise profile"):
            vazezav.NoiseProfile.load(given)


@pytest.mark.parametrize(
    "content, error, message",
    [
        (b"", ValueError, "is not a noise profile"),
        (b"not xml at all", ValueError, "is not a noise profile"),
        (b"<OTHER><PARAM id='amount' value='1'/></OTHER>", ValueError, "expected a NOISE_PROFILE element"),
        (b"<A><B><NOISE_PROFILE sampleRate='48000'/></B></A>", ValueError, "expected a NOISE_PROFILE element"),
        (b"VC2!\x05\x00\x00\x00<A/>\x00", ValueError, "is not a noise profile"),
        (b"<NOISE_PROFILE/>" + b" " * (1 << 20), ValueError, "too large"),
    ],
    ids=["empty", "not XML", "another element", "too deep", "a state without a profile", "too large"],
)
def test_files_without_a_profile_are_refused_in_one_line(content, error, message, tmp_path):
    path = tmp_path / "not-a-profile.xml"
    path.write_bytes(content)
    with pytest.raises(error, match=message) as refused:
        vazezav.NoiseProfile.load(path)
    assert "\n" not in str(refused.value)


def test_a_missing_file_is_a_file_not_found_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        vazezav.NoiseProfile.load(tmp_path / "missing.xml")


# -----------------------------------------------------------------------------
def leftovers(folder):
    return [name for name in os.listdir(folder) if name.endswith(".partial")]


def test_saving_replaces_the_file_whole_and_leaves_nothing_beside_it(tmp_path):
    target = tmp_path / "room.xml"
    target.write_text("an older profile")
    formula_profile().save(target)
    assert vazezav.NoiseProfile.load(target) == formula_profile()
    assert sorted(os.listdir(tmp_path)) == ["room.xml"]


@pytest.mark.parametrize("failing", ["write", "fsync", "rename"])
def test_a_failed_save_keeps_the_old_file_and_removes_its_temporary_file(failing, tmp_path, monkeypatch):
    target = tmp_path / "room.xml"
    target.write_text("the old profile")
    temporaries = []
    real_open = os.open

    def remember_open(path, *args, **kwargs):
        temporaries.append(os.fspath(path))
        return real_open(path, *args, **kwargs)

    def fail(*args, **kwargs):
        raise OSError(5, "Input/output error")

    monkeypatch.setattr(os, "open", remember_open)
    monkeypatch.setattr(os, failing, fail)
    with pytest.raises(OSError):
        formula_profile().save(target)
    monkeypatch.undo()

    assert target.read_text() == "the old profile"
    assert leftovers(tmp_path) == []
    # Named as the tool names its temporary files, so that the tool's clean-up
    # of a killed run's files also finds these.
    assert re.fullmatch(r"\.room\.xml\.vazezav-.+-[0-9]+-[0-9a-f]{16}\.partial", os.path.basename(temporaries[0]))


def test_a_save_in_progress_is_locked_as_the_tools_outputs_are(tmp_path, monkeypatch):
    # The tool's sweep of killed runs' temporary files leaves locked ones alone,
    # whatever process number their names give.
    seen = []
    real_write = os.write

    def write_and_probe(descriptor, data):
        probe = os.open(os.readlink(f"/proc/self/fd/{descriptor}"), os.O_RDONLY)
        try:
            fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
            seen.append("unlocked")
        except BlockingIOError:
            seen.append("locked")
        finally:
            os.close(probe)
        return real_write(descriptor, data)

    monkeypatch.setattr(os, "write", write_and_probe)
    formula_profile().save(tmp_path / "room.xml")
    monkeypatch.undo()
    assert seen and set(seen) == {"locked"}


def test_saving_into_a_folder_that_cannot_take_it_fails_cleanly(tmp_path):
    with pytest.raises(FileNotFoundError):
        formula_profile().save(tmp_path / "missing" / "room.xml")
    with pytest.raises(IsADirectoryError, match="is a folder"):
        formula_profile().save(tmp_path)
    assert os.listdir(tmp_path) == []


def make_node(kind, path):
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "device":
        try:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        except PermissionError:
            pytest.skip("making a device needs root")
    elif kind == "loop":
        os.symlink(os.path.basename(path), path)


# A save replaces a file and nothing else, as the tool's outputs do.
@pytest.mark.parametrize("kind, type_after", [("fifo", stat.S_ISFIFO), ("device", stat.S_ISCHR), ("loop", stat.S_ISLNK)])
def test_saving_over_what_is_not_a_file_is_refused_and_leaves_it_as_it_was(kind, type_after, tmp_path):
    target = tmp_path / "room.xml"
    make_node(kind, target)
    with pytest.raises(ValueError, match="is a device, pipe or socket, not a file|is a loop of symbolic links"):
        formula_profile().save(target)
    assert type_after(os.lstat(target).st_mode)
    assert leftovers(tmp_path) == []


def test_saving_writes_through_links_and_keeps_permissions(tmp_path):
    real = tmp_path / "real.xml"
    real.write_text("old")
    os.chmod(real, 0o600)
    os.symlink("real.xml", tmp_path / "link.xml")
    os.symlink("missing.xml", tmp_path / "dangling.xml")

    formula_profile().save(tmp_path / "link.xml")
    formula_profile().save(tmp_path / "dangling.xml")

    assert os.path.islink(tmp_path / "link.xml") and os.path.islink(tmp_path / "dangling.xml")
    assert vazezav.NoiseProfile.load(real) == vazezav.NoiseProfile.load(tmp_path / "missing.xml") == formula_profile()
    assert stat.S_IMODE(os.stat(real).st_mode) == 0o600
    assert leftovers(tmp_path) == []


def test_a_dot_dot_after_a_linked_folder_leads_where_the_kernel_leads(tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    (tmp_path / "other").mkdir()
    os.symlink("../other", work / "link")
    monkeypatch.chdir(work)

    formula_profile().save("link/../room.xml")
    formula_profile().save(work / "link" / ".." / "linked-to.xml")

    assert sorted(os.listdir(tmp_path)) == ["linked-to.xml", "other", "room.xml", "work"]
    assert sorted(os.listdir(work)) == ["link"]
    assert vazezav.NoiseProfile.load("link/../room.xml") == formula_profile()


def test_a_failed_save_names_the_path_given(tmp_path):
    target = tmp_path / "missing" / "room.xml"
    with pytest.raises(FileNotFoundError) as refused:
        formula_profile().save(target)
    assert repr(str(target)) in str(refused.value) and ".partial" not in str(refused.value)


# -----------------------------------------------------------------------------
def test_a_profile_is_a_value():
    profile = formula_profile()
    assert pickle.loads(pickle.dumps(profile)) == profile
    assert profile.magnitudes.dtype == np.float32 and profile.magnitudes.shape == (513,)
    with pytest.raises(ValueError):
        profile.magnitudes[0] = 1.0
    with pytest.raises(ValueError):
        profile.magnitudes.setflags(write=True)  # nothing gets past the checks it was made with
    assert profile != vazezav.NoiseProfile(profile.magnitudes, 44100)
    assert "48000" in repr(profile)
    # -0 is kept as 0, as the plug-in reads it.
    negative_zero = np.full(513, -0.0)
    assert not np.signbit(vazezav.NoiseProfile(negative_zero, 48000).magnitudes).any()


@pytest.mark.parametrize(
    "magnitudes, rate, error",
    [
        (np.zeros(512), 48000, ValueError),
        (np.zeros((513, 1)), 48000, ValueError),
        (np.full(513, -1.0), 48000, ValueError),
        (np.full(513, np.nan), 48000, ValueError),
        (np.full(513, 1e39), 48000, ValueError),
        (np.zeros(513), 0, ValueError),
        (np.zeros(513), float("nan"), ValueError),
        (np.zeros(513), "48000", TypeError),
        (["a"] * 513, 48000, TypeError),
        (None, 48000, ValueError),
    ],
)
def test_a_profile_is_made_only_of_what_a_saved_one_may_hold(magnitudes, rate, error):
    with pytest.raises(error):
        vazezav.NoiseProfile(magnitudes, rate)
