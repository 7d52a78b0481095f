"""Numbers in a saved profile, written and read exactly as the plug-in and
vazezav-render write and read them: each value in the shortest text that
reads back as the same float (C++'s std::to_chars), and only whole decimal
numbers read, rounded once to the nearest float (std::from_chars)."""

import re
from fractions import Fraction

import numpy as np

# [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, ASCII digits only
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_NONZERO_DIGIT = re.compile(r"[1-9]")


def shortest_text(value):
    """The shortest text that reads back as `value` (a numpy float32 or a
    float, taken as float64), as std::to_chars writes it: plain notation
    unless scientific notation is shorter, and whole numbers in full."""
    if value == 0:
        return "0"
    sign = "-" if value < 0 else ""
    value = abs(value)
    mantissa, exponent = np.format_float_scientific(value, unique=True, trim="-").split("e")
    digits = mantissa.replace(".", "").rstrip("0") or "0"
    exponent = int(exponent)
    count = len(digits)

    scientific = digits[0] + ("." + digits[1:] if count > 1 else "") + "e" + ("-" if exponent < 0 else "+") + "%02d" % abs(exponent)
    if exponent >= count - 1:
        plain = str(int(value))
    elif exponent >= 0:
        plain = digits[: exponent + 1] + "." + digits[exponent + 1 :]
    else:
        plain = "0." + "0" * (-exponent - 1) + digits
    return sign + (plain if len(plain) <= len(scientific) else scientific)


def parse_double(text):
    """The number a text holds when, white space around it aside, it is one
    finite decimal number; otherwise None."""
    text = text.strip(" \t\n\v\f\r")
    if not _DECIMAL.fullmatch(text):
        return None
    value = float(text)
    return value if np.isfinite(value) else None


def parse_float32(token):
    """A token read as a float32 the way std::from_chars reads it: None for
    anything but one decimal number, and for numbers that round to infinity
    or, not being zero, to zero."""
    if not _DECIMAL.fullmatch(token):
        return None

    negative = token.startswith("-")
    magnitude = token.lstrip("+-")
    value = _nearest_float32(magnitude)
    if value is None or not np.isfinite(value):
        return None
    if value == 0 and _NONZERO_DIGIT.search(re.split("[eE]", magnitude)[0]):
        return None
    return -value if negative else value


def _nearest_float32(magnitude):
    """The float32 nearest to a non-negative decimal text, ties to even; inf past the largest."""
    nearest = float(magnitude)
    if np.isinf(nearest):
        return None
    with np.errstate(over="ignore"):
        value = np.float32(nearest)
    if float(value) == nearest:
        return value

    # The floats on either side. Past the largest float the one above is
    # infinity, which rounding treats as 2^128.
    with np.errstate(over="ignore"):
        if float(value) < nearest:
            below, above = value, np.nextafter(value, np.float32(np.inf))
        else:
            below, above = np.nextafter(value, np.float32(0)), value
    midpoint = (float(below) + (2.0**128 if np.isinf(above) else float(above))) / 2

    # Rounding to double first goes wrong only when the double lands on the
    # midpoint itself: there the exact decimal decides.
    if nearest != midpoint:
        return value
    exact = Fraction(magnitude)
    if exact != Fraction(midpoint):
        return below if exact < Fraction(midpoint) else above
    return below if int(below.view(np.uint32)) % 2 == 0 else above
