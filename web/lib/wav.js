// WAV files in memory: written as float or as 16-bit with vazezav-render's
// TPDF dither (the same bytes of audio as the tool's 16-bit output), and
// read (PCM 8-32 bits, float 32 and 64, plain or extensible).
import { checkChannels, checkOptions, checkRate, describe } from './checks.js';
import { BLOCK_FRAMES, wasm, withScratch } from './engine-calls.js';

const PCM = 1;
const IEEE_FLOAT = 3;
const EXTENSIBLE = 0xfffe;
const UNKNOWN_SIZE = 0xffffffff;
/** The data size of about 2 GB that writers which cannot go back put in (sox does). */
const STAND_IN = 0x7fff0000;
const EXTENSIBLE_FORMAT_BYTES = 40;

/** A WAV file's bytes: `bits` 32 (float, as `--float`) or 16 (dithered). */
export function encodeWav(channels, rate, options) {
  checkChannels(channels);
  checkRate(rate);
  if (!(Number.isInteger(rate) && rate > 0 && rate < 2 ** 32)) throw new RangeError(`a WAV file's rate is a whole number of hertz, not ${rate}`);
  const { bits = 32 } = checkOptions(options, ['bits']);
  if (bits !== 32 && bits !== 16) throw new RangeError(`bits must be 32 (float) or 16, not ${describe(bits)}`);

  const frames = channels[0].length;
  const bytesPerSample = bits / 8;
  const blockAlign = bytesPerSample * channels.length;
  const dataBytes = frames * blockAlign;
  const floating = bits === 32;
  const header = floating ? 58 : 44;
  // The RIFF size counts all but its first 8 bytes; all ones would read as "unknown".
  if (header - 8 + dataBytes >= UNKNOWN_SIZE) throw new RangeError(`${frames} frames are too long for a WAV file (4 GB at most)`);
  const bytes = new ArrayBuffer(header + dataBytes);
  const view = new DataView(bytes);
  const text = (at, value) => [...value].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));

  text(0, 'RIFF');
  view.setUint32(4, bytes.byteLength - 8, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, floating ? 18 : 16, true);
  view.setUint16(20, floating ? IEEE_FLOAT : PCM, true);
  view.setUint16(22, channels.length, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, bits, true);
  let at = 36;
  if (floating) {
    view.setUint16(at, 0, true); // no extension
    text(at + 2, 'fact');
    view.setUint32(at + 6, 4, true);
    view.setUint32(at + 10, frames, true);
    at += 14;
  }
  text(at, 'data');
  view.setUint32(at + 4, dataBytes, true);
  at += 8;

  if (floating) {
    // The data starts at byte 58: not a float boundary, so written through the view.
    channels.forEach((channel, ch) => {
      for (let i = 0; i < frames; ++i) view.setFloat32(at + (i * channels.length + ch) * 4, channel[i], true);
    });
  } else {
    const samples = new Int16Array(bytes, at, frames * channels.length);
    withScratch(BLOCK_FRAMES * 6, (scratch) => {
      const input = scratch.pointer;
      const output = scratch.pointer + BLOCK_FRAMES * 4;
      channels.forEach((channel, ch) => {
        for (let first = 0; first < frames; first += BLOCK_FRAMES) {
          const n = Math.min(BLOCK_FRAMES, frames - first);
          wasm.HEAPF32.set(channel.subarray(first, first + n), input >> 2);
          wasm._vz_dither_16(input, output, n, first, ch);
          const steps = wasm.HEAP16.subarray(output >> 1, (output >> 1) + n);
          for (let i = 0; i < n; ++i) samples[(first + i) * channels.length + ch] = steps[i];
        }
      });
    });
  }
  return new Uint8Array(bytes);
}

/** Reads a WAV file's bytes into { channels, sampleRate }; RangeError for anything else. */
export function decodeWav(bytes) {
  if (bytes instanceof ArrayBuffer) bytes = new Uint8Array(bytes);
  if (!(bytes instanceof Uint8Array)) throw new TypeError(`a WAV file must be a Uint8Array or ArrayBuffer, not ${describe(bytes)}`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') throw new RangeError('not a WAV file (no RIFF WAVE header)');

  let format = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const id = tag(at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ') {
      if (format !== null) throw new RangeError('not a WAV file (two format chunks)');
      if (size < 16) throw new RangeError('not a WAV file (its format chunk is too short)');
      if (body + Math.min(size, EXTENSIBLE_FORMAT_BYTES) > bytes.length) throw new RangeError('not a WAV file (its format chunk is cut short)');
      let code = view.getUint16(body, true);
      if (code === EXTENSIBLE && size >= EXTENSIBLE_FORMAT_BYTES) code = view.getUint16(body + 24, true);
      format = { code, channels: view.getUint16(body + 2, true), rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
    } else if (id === 'data') {
      if (format === null) throw new RangeError('not a WAV file (its data comes before its format)');
      // Writers that cannot go back leave the size all ones or zero, or a
      // stand-in of 2 GB or more: the samples may run to the end. Any other
      // size the file must hold, as the tool holds it to.
      const available = bytes.length - body;
      const mayNotBeTheEnd = size === 0 || size >= STAND_IN;
      if (!mayNotBeTheEnd && size > available) {
        const frameBytes = (format.bits / 8) * format.channels;
        const seconds = (bytes) => `${(Math.floor(bytes / frameBytes) / format.rate).toFixed(2)} s`;
        throw new RangeError(`the WAV file ends after ${seconds(available)} of its ${seconds(size)} (cut short?)`);
      }
      // Such a size says where the samples end only where a chunk starts there.
      const next = body + size + (size & 1);
      const endsAtTheSize = !mayNotBeTheEnd || (next + 8 <= bytes.length && startsAChunk(bytes, view, next));
      // Samples that run to the end must end on a whole frame (a pad byte aside), as the tool holds them to.
      const frameBytes = (format.bits / 8) * format.channels;
      const past = available % frameBytes;
      if (!endsAtTheSize && frameBytes > 0 && past !== 0 && !(past === 1 && available % 2 === 0))
        throw new RangeError(`the WAV file ends inside a sample frame, after ${(Math.floor(available / frameBytes) / format.rate).toFixed(2)} s (cut short?)`);
      return { channels: samplesOf(bytes, body, endsAtTheSize ? size : available, format), sampleRate: format.rate };
    }
    at = body + size + (size & 1);
  }
  throw new RangeError('not a WAV file (no data chunk)');
}

/** A chunk's header, as the tool knows one: an id of letters, digits, '_'
    or spaces (no space first) and a size under 64 MB. */
function startsAChunk(bytes, view, at) {
  const id = String.fromCharCode(...bytes.subarray(at, at + 4));
  return /^[A-Za-z0-9_][A-Za-z0-9_ ]{3}$/.test(id) && view.getUint32(at + 4, true) < 64 * 2 ** 20;
}

function samplesOf(bytes, at, size, { code, channels, rate, bits }) {
  const width = bits / 8;
  const known = (code === PCM && [8, 16, 24, 32].includes(bits)) || (code === IEEE_FLOAT && (bits === 32 || bits === 64));
  if (!known || channels < 1) throw new RangeError(`a WAV encoding that cannot be read (format ${code}, ${bits} bits)`);
  if (rate === 0) throw new RangeError('a WAV file whose header gives a sample rate of 0 Hz');
  const frames = Math.floor(size / (width * channels));
  const view = new DataView(bytes.buffer, bytes.byteOffset + at, frames * width * channels);
  const read =
    code === IEEE_FLOAT
      ? bits === 32 ? (o) => view.getFloat32(o, true) : (o) => view.getFloat64(o, true)
      : bits === 8 ? (o) => (view.getUint8(o) - 128) / 128
      : bits === 16 ? (o) => view.getInt16(o, true) / 32768
      : bits === 24 ? (o) => ((view.getInt8(o + 2) << 16) | view.getUint16(o, true)) / 8388608
      : (o) => view.getInt32(o, true) / 2147483648;
  return Array.from({ length: channels }, (_, ch) => {
    const samples = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) samples[i] = read((i * channels + ch) * width);
    return samples;
  });
}
