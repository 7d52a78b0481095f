"""The noise profile and its file: the NOISE_PROFILE element that the
plug-in keeps in its saved state and vazezav-render writes with
--save-profile, read and written so that every value comes back as the
identical float on either side."""

import fcntl
import numbers
import os
import secrets
import socket
import stat

import numpy as np

from . import _engine
from ._numbers import shortest_text

TAG = "NOISE_PROFILE"
NUM_BINS = _engine.num_bins

# A profile file is a few kilobytes; anything much larger is not one.
_LARGEST_FILE = 1 << 20


class NoiseProfile:
    """A learned noise profile: the mean magnitude of each of the engine's
    513 frequency bins, and the sample rate it was learned at (at any other
    rate its bins would mean other frequencies)."""

    __slots__ = ("_magnitudes", "_sample_rate")

    def __init__(self, magnitudes, sample_rate):
        """From 513 finite magnitudes of 0 or more (rounded to float32) and a
        positive sample rate, the rules a saved profile must meet."""
        if isinstance(sample_rate, bool) or not isinstance(sample_rate, numbers.Real):
            raise TypeError(f"sample_rate must be a number of hertz, not {type(sample_rate).__name__}")
        rate = float(sample_rate)
        if not (np.isfinite(rate) and rate > 0):
            raise ValueError(f"sample_rate must be a positive number of hertz, not {sample_rate!r}")

        try:
            with np.errstate(over="ignore"):
                values = np.array(magnitudes, dtype=np.float32)
        except (TypeError, ValueError):
            raise TypeError("magnitudes must be a sequence of numbers") from None
        if values.shape != (NUM_BINS,):
            raise ValueError(f"a noise profile has {NUM_BINS} magnitudes, not shape {values.shape}")
        if not (np.all(np.isfinite(values)) and np.all(values >= 0)):
            raise ValueError("a noise profile's magnitudes must be finite numbers of 0 or more")

        values += np.float32(0)  # -0 becomes 0, as the plug-in reads it
        # Over immutable bytes, so that no setflags() can make it writable
        # behind the checks above.
        self._magnitudes = np.frombuffer(values.tobytes(), dtype=np.float32)
        self._sample_rate = rate

    @property
    def magnitudes(self):
        """The mean magnitude of each bin, float32, read-only."""
        return self._magnitudes

    @property
    def sample_rate(self):
        return self._sample_rate

    @property
    def level_dbfs(self):
        """Estimated RMS level of the noise in dBFS (a full-scale square wave
        is 0 dBFS), as the plug-in's status line shows it; -inf when silent."""
        return _engine.level_dbfs(self._parts())

    def _parts(self):
        return (self._magnitudes, self._sample_rate)

    def __eq__(self, other):
        if not isinstance(other, NoiseProfile):
            return NotImplemented
        return self._sample_rate == other._sample_rate and np.array_equal(self._magnitudes, other._magnitudes)

    __hash__ = None

    def __repr__(self):
        return f"NoiseProfile(sample_rate={self._sample_rate:g}, level_dbfs={self.level_dbfs:.1f})"

    def __reduce__(self):
        return (NoiseProfile, (np.array(self._magnitudes), self._sample_rate))

    # -------------------------------------------------------------------------
    def to_xml(self):
        """The file's text, as vazezav-render writes it."""
        magnitudes = " ".join(shortest_text(value) for value in self._magnitudes)
        return (
            '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n'
            f'<{TAG} sampleRate="{shortest_text(self._sample_rate)}" magnitudes="{magnitudes}"/>\r\n'
        )

    def save(self, path):
        """Writes the profile file atomically: into a hidden temporary file
        beside it, flushed to disk, then renamed over `path`, so an existing
        file is only ever replaced by a complete new one."""
        _write_atomically(os.fspath(path), self.to_xml().encode("utf-8"))

    @classmethod
    def load(cls, path):
        """Reads a profile file (from save(), vazezav-render --save-profile,
        or the plug-in's saved state as XML or as the bytes a host keeps)."""
        path = os.fspath(path)
        with open(path, "rb") as file:
            data = file.read(_LARGEST_FILE + 1)
        if len(data) > _LARGEST_FILE:
            raise ValueError(f"{path!r} is not a noise profile (too large)")
        return cls._from_data(data, repr(path))

    @classmethod
    def from_state(cls, state):
        """The profile in the plug-in's saved state: the bytes a host keeps
        for it (JUCE's binary XML), or XML text (bytes or str) holding a
        NOISE_PROFILE element, at its root or as a child of its root."""
        if isinstance(state, str):
            state = state.encode("utf-8")
        if not isinstance(state, (bytes, bytearray, memoryview)):
            raise TypeError(f"state must be bytes or str, not {type(state).__name__}")
        return cls._from_data(bytes(state), "the state")

    @classmethod
    def _from_data(cls, data, name):
        # Read by the same reader as the tool, the plug-in, the mic and the web package.
        magnitudes, rate = _engine.read_profile(data, name)
        return cls(magnitudes, rate)


def _write_atomically(path, data):
    """Into a temporary file beside the target, then renamed over it. A link
    is written through and stays a link; a device, pipe or socket is refused
    (renaming over it would put a plain file in its place); a replaced file
    keeps its permissions. Errors name the path given."""
    # Where the tool would write: through every link, each taken from the folder it lies in.
    target = os.fsdecode(_engine.write_target(os.fsencode(path)))
    if os.path.isdir(target):
        raise IsADirectoryError(f"the output {path!r} is a folder")
    try:
        existing = os.lstat(target)
    except FileNotFoundError:
        existing = None
    except OSError as error:
        raise OSError(error.errno, f"cannot save to {path!r}: {error.strerror}") from None
    if existing is not None and stat.S_ISLNK(existing.st_mode):
        raise ValueError(f"the output {path!r} is a loop of symbolic links")
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        raise ValueError(f"the output {path!r} is a device, pipe or socket, not a file")

    folder, name = os.path.split(target)
    host = (socket.gethostname() or "host").replace("/", "_")
    try:
        for _ in range(100):
            temporary = os.path.join(folder, f".{name}.vazezav-{host}-{os.getpid()}-{secrets.token_hex(8)}.partial")
            try:
                descriptor = os.open(temporary, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            except FileExistsError:
                continue
            # Locked while it is written, as the tool locks its own: the tool's
            # sweep of killed runs' files leaves a locked file alone.
            fcntl.flock(descriptor, fcntl.LOCK_EX)
            break
        else:
            raise FileExistsError(f"cannot create a temporary file in {folder!r}")

        try:
            try:
                if existing is not None:
                    os.fchmod(descriptor, stat.S_IMODE(existing.st_mode))
                    if os.geteuid() == 0:
                        os.fchown(descriptor, existing.st_uid, existing.st_gid)
                view = memoryview(data)
                while view:
                    view = view[os.write(descriptor, view) :]
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
            os.rename(temporary, target)
        except BaseException:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise

        # The rename itself reaches the disk with its folder.
        folder_descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.fsync(folder_descriptor)
        finally:
            os.close(folder_descriptor)
    except FileExistsError:
        raise
    except OSError as error:
        if error.errno is None:
            raise
        raise OSError(error.errno, f"cannot save to {path!r}: {error.strerror}") from None
