"""Numbers in a saved profile, written exactly as the plug-in and
vazezav-render write them: each value in the shortest text that reads back
as the same float (C++'s std::to_chars). The engine's reader reads them."""

import numpy as np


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
