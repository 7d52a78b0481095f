// The noise profile and its file: the NOISE_PROFILE element that the
// plug-in keeps in its saved state and vazezav-render writes with
// --save-profile, read and written so that every value comes back as the
// identical float on either side.
import { describe } from './checks.js';
import { NUM_BINS, wasm, withScratch } from './engine-calls.js';

const TAG = 'NOISE_PROFILE';
// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, ASCII digits only
const DECIMAL = /^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;
// Which characters separate the magnitudes, and which count as white space around the rate.
const SEPARATORS = /[ \t\r\n]/;
const SPACE = /^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g;
// What the plug-in's reader skips before the root: one byte-order mark, then white space
// (only ASCII's: a no-break space there is text, which it refuses).
const LEADING = /^\uFEFF?[ \t\n\v\f\r]*/;
const BLANK = /^[ \t\n\v\f\r]*$/;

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
      --save-profile, the Python module, or the plug-in's state as XML). */
  static fromXML(text) {
    if (typeof text !== 'string') throw new TypeError(`the profile must be XML text, not ${describe(text)}`);
    const element = profileElement(text.split('\0', 1)[0]);
    if (element === null) throw new RangeError(`the text is not a noise profile (expected a ${TAG} element)`);
    const profile = profileFromAttributes(element);
    if (profile === null)
      throw new RangeError(
        `the text holds an unusable noise profile (it needs a positive sampleRate and ${NUM_BINS} magnitudes of 0 or more)`,
      );
    return profile;
  }
}

// -----------------------------------------------------------------------------
// Numbers, written as C++'s std::to_chars writes them and read as
// std::from_chars reads them.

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

/** One finite decimal number, white space around it aside; otherwise null. */
function parseDouble(text) {
  text = text.replace(SPACE, '');
  if (!DECIMAL.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** Decimal tokens read as float32s rounded once (the module's strtof is
    exact); null for anything else, or for numbers that round to infinity
    or, not being zero, to zero. */
function parseFloat32s(tokens) {
  if (!tokens.every((token) => DECIMAL.test(token))) return null;
  const longest = Math.max(...tokens.map((token) => token.length));
  return withScratch(longest + 1, (scratch) => {
    const values = new Float32Array(tokens.length);
    for (let i = 0; i < tokens.length; ++i) {
      wasm.stringToUTF8(tokens[i], scratch.pointer, longest + 1);
      values[i] = wasm._vz_parse_float(scratch.pointer);
      if (Number.isNaN(values[i])) return null;
    }
    return values;
  });
}

function profileFromAttributes(attributes) {
  const rateText = attributes.get('sampleRate');
  const rate = rateText === undefined ? null : parseDouble(rateText);
  if (rate === null || rate <= 0) return null;
  const tokens = (attributes.get('magnitudes') ?? '').split(SEPARATORS).filter((token) => token !== '');
  if (tokens.length !== NUM_BINS) return null;
  const values = parseFloat32s(tokens);
  if (values === null || values.some((value) => value < 0)) return null;
  return new NoiseProfile(values, rate);
}

// -----------------------------------------------------------------------------
// Just enough XML for a profile or a state: well-formed elements, comments,
// CDATA and a declaration; no document type (entities) and no processing
// instruction once the root has begun, which the plug-in's reader refuses.

const MARKUP =
  /<!--[\s\S]*?-->|<!\[CDATA\[[\s\S]*?\]\]>|<\?[\s\S]*?\?>|<!|<\/\s*([^\s>]+)\s*>|<([A-Za-z_:][-\w.:]*)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>|</g;
const ATTRIBUTE = /([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
const ENTITY = /&(?:#x([0-9a-fA-F]+)|#([0-9]+)|(amp|lt|gt|quot|apos));/g;
const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

/** Characters XML allows, by code point. */
function isXmlCharacter(code) {
  return code === 0x9 || code === 0xa || code === 0xd || (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
}

/** An attribute's value with its references replaced; null for a malformed one. */
function decode(text) {
  if (/&(?!(?:#x[0-9a-fA-F]+|#[0-9]+|amp|lt|gt|quot|apos);)/.test(text)) return null;
  let malformed = false;
  const decoded = text.replace(ENTITY, (_, hex, decimal, name) => {
    if (name) return NAMED[name];
    const code = parseInt(hex ?? decimal, hex ? 16 : 10);
    if (!isXmlCharacter(code)) {
      malformed = true;
      return '';
    }
    return String.fromCodePoint(code);
  });
  return malformed ? null : decoded;
}

function attributesOf(text) {
  const attributes = new Map();
  for (const [, name, doubleQuoted, singleQuoted] of text.matchAll(ATTRIBUTE)) {
    const value = decode(doubleQuoted ?? singleQuoted);
    if (value === null || attributes.has(name)) return null;
    attributes.set(name, value.replace(/[\t\n\r]/g, ' '));
  }
  return attributes;
}

/** The attributes of the NOISE_PROFILE element, at the root or as a child of it; null when there is none. */
function profileElement(text) {
  text = text.replace(LEADING, '');
  const open = [];
  let rootSeen = false;
  let found = null;
  let end = 0;
  const named = (tag) => tag.toLowerCase() === TAG.toLowerCase();
  for (const match of text.matchAll(MARKUP)) {
    const [markup, closing, tag, attributeText, empty] = match;
    if (!BLANK.test(text.slice(end, match.index)) && open.length === 0) return null; // text outside the root
    end = match.index + markup.length;
    if (markup === '<' || markup === '<!') return null;
    if (markup.startsWith('<?')) {
      if (rootSeen) return null;
      continue;
    }
    if (markup.startsWith('<!')) continue;
    if (closing !== undefined) {
      if (open.pop() !== closing) return null;
      continue;
    }
    if (rootSeen && open.length === 0) return null; // a second root
    const attributes = attributesOf(attributeText);
    if (attributes === null) return null;
    if (found === null && named(tag) && open.length <= 1) found = attributes;
    rootSeen = true;
    if (empty !== '/') open.push(tag);
  }
  if (!rootSeen || open.length !== 0 || text.slice(end).trim() !== '') return null;
  return found;
}
