import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { Denoiser, NoiseProfile, denoise, encodeWav, decodeWav, findNoise, learnProfile } from '../lib/index.js';

const mono = [new Float32Array(48000 * 2)];
const profile44 = new NoiseProfile(new Float32Array(513), 44100);

/** A WAV file's bytes with one 32-bit header field changed. */
function withHeaderField(bytes, at, value) {
  new DataView(bytes.buffer, bytes.byteOffset).setUint32(at, value, true);
  return bytes;
}

/** The file with its format chunk given a second time, right after the first. */
function withSecondFormat(bytes) {
  const formatEnd = 20 + new DataView(bytes.buffer, bytes.byteOffset).getUint32(16, true);
  const twice = new Uint8Array(bytes.length + formatEnd - 12);
  twice.set(bytes.subarray(0, formatEnd));
  twice.set(bytes.subarray(12, formatEnd), formatEnd);
  twice.set(bytes.subarray(formatEnd), 2 * formatEnd - 12);
  return twice;
}

/** A channel whose buffer was handed to another thread. */
function transferred() {
  const channel = new Float32Array(100);
  structuredClone(channel.buffer, { transfer: [channel.buffer] });
  return channel;
}

function disposed() {
  const denoiser = new Denoiser(48000, 1);
  denoiser.dispose();
  return denoiser;
}

describe('bad input gets one clear line', () => {
  const cases = [
    ['audio that is no array', () => denoise(new Float32Array(10), 48000), TypeError, 'audio must be an array of one or two Float32Arrays (one per channel), not a Float32Array'],
    ['a channel of doubles', () => denoise([new Float64Array(10)], 48000), TypeError, 'audio[0] must be a Float32Array of samples, not a Float64Array'],
    ['no channels', () => denoise([], 48000), RangeError, 'only mono and stereo audio can be processed (this has 0 channels)'],
    ['three channels', () => denoise([mono[0], mono[0], mono[0]], 48000), RangeError, 'only mono and stereo audio can be processed (this has 3 channels)'],
    ['channels of two lengths', () => denoise([mono[0], new Float32Array(5)], 48000), RangeError, "audio's channels differ in length (96000 and 5 samples)"],
    ['a rate as text', () => denoise(mono, '48000'), TypeError, 'the sample rate must be a number of hertz, not "48000"'],
    ['a zero rate', () => denoise(mono, 0), RangeError, 'the sample rate must be a positive number of hertz'],
    ['a NaN rate', () => learnProfile(mono, NaN), RangeError, 'the sample rate must be a positive number of hertz'],
    ['an absurd rate', () => findNoise(mono, 2e9), RangeError, 'the sample rate must be at most 1000000000 Hz, not 2000000000 Hz'],
    ['amount above 100', () => denoise(mono, 48000, { amount: 100.5 }), RangeError, 'amount must lie between 0 and 100, not 100.5'],
    ['sensitivity NaN', () => denoise(mono, 48000, { sensitivity: NaN }), RangeError, 'sensitivity must lie between 0 and 100, not NaN'],
    ['amount as text', () => denoise(mono, 48000, { amount: '70' }), TypeError, 'amount must be a number from 0 to 100, not "70"'],
    ['keepLatency as a number', () => denoise(mono, 48000, { keepLatency: 1 }), TypeError, 'keepLatency must be true or false, not 1'],
    ['an unknown option', () => denoise(mono, 48000, { amout: 50 }), TypeError, 'unknown option "amout" (the options are profile, amount, sensitivity, mode, keepLatency, onProgress)'],
    ['a mode the engine does not have', () => denoise(mono, 48000, { mode: 'soft' }), RangeError, `mode must be 'gate' or 'smooth', not "soft"`],
    ['a mode in capitals, as the page shows it', () => new Denoiser(48000, 1, { mode: 'Smooth' }), RangeError, `mode must be 'gate' or 'smooth', not "Smooth"`],
    ['a mode by number', () => denoise(mono, 48000, { mode: 1 }), TypeError, `mode must be 'gate' or 'smooth', not 1`],
    ['a mode of null', () => (new Denoiser(48000, 1).mode = null), TypeError, `mode must be 'gate' or 'smooth', not null`],
    ['an unknown Denoiser option', () => new Denoiser(48000, 1, { modes: 'gate' }), TypeError, 'unknown option "modes" (the options are profile, amount, sensitivity, mode)'],
    ['a profile that is no NoiseProfile', () => denoise(mono, 48000, { profile: 'room.xml' }), TypeError, 'profile must be a NoiseProfile, not "room.xml"'],
    ['a profile at another rate', () => denoise(mono, 48000, { profile: profile44 }), RangeError, 'the noise profile was learned at 44100 Hz but the input is at 48000 Hz'],
    ['noise too short to learn from', () => learnProfile([new Float32Array(48000)], 48000), RangeError, 'the noise is 1.000 s long; learning needs at least 1.019 s (48896 samples at 48000 Hz)'],
    ['audio too short to find noise in', () => findNoise([new Float32Array(100)], 44100), RangeError, 'the input is 0.002 s long; finding the noise needs at least 1.022 s (45056 samples at 44100 Hz)'],
    ['a Denoiser of three channels', () => new Denoiser(48000, 3), RangeError, 'only mono and stereo audio can be processed (this has 3 channels)'],
    ['a Denoiser of 1.5 channels', () => new Denoiser(48000, 1.5), TypeError, 'channels must be 1 or 2, not 1.5'],
    ['bypass as a number', () => (new Denoiser(48000, 1).bypassed = 1), TypeError, 'bypassed must be true or false, not 1'],
    ['a block of the wrong channel count', () => new Denoiser(48000, 2).process(mono), RangeError, 'the block has 1 channels but the stream has 2'],
    ['a WAV of another depth', () => encodeWav(mono, 48000, { bits: 24 }), RangeError, 'bits must be 32 (float) or 16, not 24'],
    ['bytes that are no WAV', () => decodeWav(new Uint8Array(100)), RangeError, 'not a WAV file (no RIFF WAVE header)'],
    ['a WAV cut short in its format chunk', () => decodeWav(encodeWav(mono, 48000).subarray(0, 30)), RangeError, 'not a WAV file (its format chunk is cut short)'],
    ['a WAV at 0 Hz', () => decodeWav(withHeaderField(encodeWav(mono, 48000), 24, 0)), RangeError, 'a WAV file whose header gives a sample rate of 0 Hz'],
    ['a WAV cut short in its samples, as the tool refuses it', () => decodeWav(encodeWav(mono, 48000).subarray(0, 58 + 4 * 48000)), RangeError, 'the WAV file ends after 1.00 s of its 2.00 s (cut short?)'],
    ['a WAV with two format chunks', () => decodeWav(withSecondFormat(encodeWav(mono, 48000))), RangeError, 'not a WAV file (two format chunks)'],
    ['a WAV whose format chunk is too short', () => decodeWav(withHeaderField(encodeWav(mono, 48000), 16, 14)), RangeError, 'not a WAV file (its format chunk is too short)'],
    ['a WAV of no given size that ends inside a frame', () => decodeWav(withHeaderField(encodeWav(mono, 48000), 54, 0).subarray(0, 58 + 4 * 1000 + 3)), RangeError,
      'the WAV file ends inside a sample frame, after 0.02 s (cut short?)'],
    ['a channel whose memory went to a worker', () => denoise([transferred()], 48000), TypeError, "audio[0]'s memory has been transferred (to a worker?): its samples are gone"],
    ['bypass on a disposed Denoiser', () => (disposed().bypassed = true), TypeError, 'this Denoiser has been disposed of'],
    ['the mode of a disposed Denoiser', () => (disposed().mode = 'smooth'), TypeError, 'this Denoiser has been disposed of'],
  ];
  for (const [name, call, type, message] of cases) test(name, () => assert.throws(call, { name: type.name, message }));

  test('digital silence holds no stretch to learn from', () => {
    assert.throws(() => findNoise([new Float32Array(48000 * 3)], 48000), (error) => error instanceof RangeError && !error.message.includes('\n'));
  });

  test('NaN and infinite samples are heard as silence, as the engine hears them', () => {
    const take = [new Float32Array(48000 * 2).fill(NaN)];
    take[0].fill(Infinity, 1000, 2000);
    const out = denoise(take, 48000);
    assert.ok(out[0].every((v) => v === 0));
  });
});
