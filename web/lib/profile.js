// The noise profile and its file: the NOISE_PROFILE element that the
// plug-in keeps in its saved state and vazezav-render writes with
// --save-profile, read and written so that every value comes back as the
// identical float on either side.
import { describe } from './checks.js';
import { NUM_BINS, refusal, wasm, withScratch } from './engine-calls.js';

const TAG = 'NOISE_PROFILE';
const LARGEST_TEXT = 1 << 20;

export class NoiseProfile {
  #magnitudes;
  #sampleRate;

  /** From 513 finite magnitudes of 0 or more (rounded to float32) and a
      positive sample rate, the rules a saved profile must meet. */
  constructor(magnitudes, sampleRate) {
    if (typeof sampleRate !== 'number') throw new TypeError(`sampleRate must be a number of hertz, not ${describe(sampleRate)}`);
    if (!(Number.isFinite(sampleRate) && sampleRate > 0))
      throw new RangeError(`sampleRate must be a positive number of hertz, not ${sampleRate}`);
    if (!(ArrayBuffer.isView(magnitudes) || Array.isArray(magnitudes)) || magnitudes instanceof DataView)
      throw new TypeError(`magnitudes must be an array of numbers, not ${describe(magnitudes)}`);
    if (magnitudes.length !== NUM_BINS)
      throw new RangeError(`a noise profile has ${NUM_BINS} magnitudes, not ${magnitudes.length}`);
    const values = new Float32Array(NUM_BINS);
    for (let b = 0; b < NUM_BINS; ++b) {
      const value = magnitudes[b];
      if (typeof value !== 'number' && typeof value !== 'bigint')
        throw new TypeError(`magnitudes must be an array of numbers, not one holding ${describe(value)}`);
      values[b] = Number(value) + 0; // -0 becomes 0, as the plug-in reads it
      if (!(Number.isFinite(values[b]) && values[b] >= 0))
        throw new RangeError("a noise profile's magnitudes must be finite numbers of 0 or more");
    }
    this.#magnitudes = values;
    this.#sampleRate = sampleRate;
  }

  /** The mean magnitude of each bin: a copy, so the profile cannot change behind its checks. */
  get magnitudes() {
    return this.#magnitudes.slice();
  }

  get sampleRate() {
    return this.#sampleRate;
  }

  /** Estimated RMS level of the noise in dBFS (a full-scale square wave is
      0 dBFS), as the plug-in's status line shows it; -Infinity when silent. */
  get levelDbfs() {
    return withScratch(NUM_BINS * 4, (scratch) => {
      scratch.floats().set(this.#magnitudes);
      return wasm._vz_level_dbfs(scratch.pointer, this.#sampleRate);
    });
  }

  /** Whether the profile can clean audio at `rate` (rates that differ only by a host's rounding count as the same). */
  fitsRate(rate) {
    return wasm._vz_same_rate(this.#sampleRate, rate) !== 0;
  }

  equals(other) {
    return (
      other instanceof NoiseProfile &&
      other.sampleRate === this.#sampleRate &&
      this.#magnitudes.every((value, b) => Object.is(value, other.#magnitudes[b]))
    );
  }

  toString() {
    return `NoiseProfile(sampleRate=${this.#sampleRate}, levelDbfs=${this.levelDbfs.toFixed(1)})`;
  }

  /** Writes the magnitudes into the module's memory at a float index. */
  copyInto(floats, index) {
    floats.set(this.#magnitudes, index);
  }

  /** The file's text, as vazezav-render writes it. */
  toXML() {
    const magnitudes = Array.from(this.#magnitudes, shortestFloat32Text).join(' ');
    return (
      '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n' +
      `<${TAG} sampleRate="${shortestText(this.#sampleRate)}" magnitudes="${magnitudes}"/>\r\n`
    );
  }

  /** Reads a profile file's text (from toXML(), vazezav-render
      --save-profile, the Python module, or the plug-in's state as XML), by
      the engine's own reader: the one the tool, the plug-in and the mic use. */
  static fromXML(text) {
    if (typeof text !== 'string') throw new TypeError(`the profile must be XML text, not ${describe(text)}`);
    const bytes = new TextEncoder().encode(text);
    // A profile is a few kilobytes, as the tool and the Python module hold it.
    if (bytes.length > LARGEST_TEXT) throw new RangeError('the text is not a noise profile (too large)');
    // The magnitudes, the rate (a double, so 8-aligned), then the text.
    const rateAt = Math.ceil((NUM_BINS * 4) / 8) * 8;
    return withScratch(rateAt + 8 + bytes.length, (scratch) => {
      wasm.HEAPU8.set(bytes, scratch.pointer + rateAt + 8);
      if (!wasm._vz_read_profile(scratch.pointer + rateAt + 8, bytes.length, scratch.pointer, scratch.pointer + rateAt)) throw refusal();
      return new NoiseProfile(scratch.floats().slice(0, NUM_BINS), wasm.HEAPF64[(scratch.pointer + rateAt) >> 3]);
    });
  }
}

// -----------------------------------------------------------------------------
// Numbers, written as C++'s std::to_chars writes them.

/** Digits and decimal exponent of the shortest text that reads back as `value` (a double). */
function shortestDoubleDigits(value) {
  const [mantissa, exponent] = value.toExponential().split('e');
  return { digits: mantissa.replace('.', ''), exponent: Number(exponent) };
}

/** The same for a float32: of the two p-digit decimals either side of the
    value, the shortest p at which one reads back, and the nearer one. */
function shortestFloat32Digits(value) {
  for (let precision = 1; precision <= 9; ++precision) {
    const nearest = value.toExponential(precision - 1);
    const [mantissa, exponentText] = nearest.split('e');
    const exponent = Number(exponentText);
    const whole = Number(mantissa.replace('.', ''));
    const other = Number(nearest) > value ? whole - 1 : whole + 1;
    const candidates = [[whole, exponent]];
    if (other >= 10 ** (precision - 1) && other < 10 ** precision) candidates.push([other, exponent]);
    const fitting = candidates
      .map(([digits, e]) => ({ digits: String(digits), exponent: e, number: Number(`${digits}e${e - precision + 1}`) }))
      .filter((candidate) => Math.fround(candidate.number) === value)
      .sort((a, b) => Math.abs(a.number - value) - Math.abs(b.number - value));
    if (fitting.length > 0) return { digits: fitting[0].digits.replace(/0+$/, '') || '0', exponent: fitting[0].exponent };
  }
  return shortestDoubleDigits(value);
}

/** Plain notation unless scientific notation is shorter, whole numbers in full. */
function toCharsText(value, { digits, exponent }) {
  if (value === 0) return '0';
  const sign = value < 0 ? '-' : '';
  digits = digits.replace(/0+$/, '') || '0';
  const count = digits.length;
  const scientific =
    digits[0] + (count > 1 ? `.${digits.slice(1)}` : '') + 'e' + (exponent < 0 ? '-' : '+') + String(Math.abs(exponent)).padStart(2, '0');
  let plain;
  if (exponent >= count - 1) plain = digits + '0'.repeat(exponent - count + 1);
  else if (exponent >= 0) plain = `${digits.slice(0, exponent + 1)}.${digits.slice(exponent + 1)}`;
  else plain = `0.${'0'.repeat(-exponent - 1)}${digits}`;
  return sign + (plain.length <= scientific.length ? plain : scientific);
}

export function shortestText(value) {
  return toCharsText(value, shortestDoubleDigits(Math.abs(value)));
}

export function shortestFloat32Text(value) {
  return toCharsText(value, shortestFloat32Digits(Math.abs(value)));
}
