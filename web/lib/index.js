// QEN VAZEZAV's noise reducer for JavaScript: the plug-in's own engine,
// compiled to WebAssembly, giving the same samples as the plug-in and
// vazezav-render, in Node and in browsers.
//
//   import { findNoise, learnProfile, denoise } from 'vazezav';
//   const [start, end] = findNoise(channels, rate);
//   const noise = channels[0].subarray(Math.round(start * rate), Math.round(end * rate));
//   const clean = denoise(channels, rate, { profile: learnProfile([noise], rate), amount: 80, mode: 'smooth' });
//
// Audio is an array of one or two Float32Arrays (one per channel) in -1..1.
import { MODES, checkChannels, checkMode, checkOptions, checkPercent, checkRate, checkSwitch, describe } from './checks.js';
import { Allocation, BLOCK_FRAMES, FFT_SIZE, NUM_BINS, refusal, wasm, withScratch } from './engine-calls.js';
import { NoiseProfile } from './profile.js';

export { NoiseProfile };
export { encodeWav, decodeWav } from './wav.js';

/** Samples by which the engine's raw output trails its input. */
export const LATENCY = FFT_SIZE;

const DEFAULT_AMOUNT = 70;
const DEFAULT_SENSITIVITY = 40;
const DEFAULT_MODE = 'gate';

/** Streams freed when their Denoiser is collected without dispose(). */
const streams = new FinalizationRegistry(({ stream, block }) => {
  wasm._vz_stream_free(stream);
  block.free();
});

/** One engine in the module, its planar block (channel 1 after channel 0), freed with its owner. */
class Stream {
  constructor(owner, rate, channels, profile, amount, sensitivity, mode) {
    checkRate(rate);
    this.block = new Allocation(2 * BLOCK_FRAMES * 4 + NUM_BINS * 4);
    this.channels = channels;
    const profileAt = this.stageProfile(profile);
    this.pointer = wasm._vz_stream_new(rate, channels, amount, sensitivity, MODES.indexOf(mode), profileAt, profile?.sampleRate ?? 0);
    if (this.pointer === 0) {
      const error = refusal();
      this.block.free();
      throw error;
    }
    streams.register(owner, { stream: this.pointer, block: this.block }, this);
  }

  /** Copies a profile behind the audio block; its address, or 0 for none. */
  stageProfile(profile) {
    if (profile === undefined || profile === null) return 0;
    profile.copyInto(this.block.floats(), 2 * BLOCK_FRAMES);
    return this.block.pointer + 2 * BLOCK_FRAMES * 4;
  }

  /** Frames [from, from + n) of the inputs, zeros past their end, through the
      engine into the outputs at `to`, n at most BLOCK_FRAMES. No allocation. */
  process(inputs, from, n, outputs, to, skip, bypassed) {
    const floats = this.block.floats();
    for (let ch = 0; ch < this.channels; ++ch) {
      const input = inputs[ch];
      const base = ch * BLOCK_FRAMES;
      const available = Math.max(0, Math.min(n, input.length - from));
      for (let i = 0; i < available; ++i) floats[base + i] = input[from + i];
      floats.fill(0, base + available, base + n);
    }
    wasm._vz_stream_process(this.pointer, this.block.pointer, n, BLOCK_FRAMES, bypassed);
    for (let ch = 0; ch < this.channels; ++ch) {
      const output = outputs[ch];
      const base = ch * BLOCK_FRAMES;
      for (let i = skip; i < n; ++i) output[to + i - skip] = floats[base + i];
    }
  }

  free() {
    if (this.pointer === 0) return;
    streams.unregister(this);
    wasm._vz_stream_free(this.pointer);
    this.block.free();
    this.pointer = 0;
  }
}

/** A number the engine takes as a sample rate; the engine words the refusal. */
function checkEngineRate(rate) {
  checkRate(rate);
  if (!wasm._vz_check_rate(rate)) throw refusal();
}

function checkProfile(profile) {
  if (profile !== undefined && profile !== null && !(profile instanceof NoiseProfile))
    throw new TypeError(`profile must be a NoiseProfile, not ${describe(profile)}`);
  return profile ?? undefined;
}

/** Audio copied into the module's memory, planar, for the calls that read it whole. */
function withPlanarCopy(channels, frames, work) {
  return withScratch(Math.max(1, channels.length * frames) * 4, (scratch) => {
    const floats = scratch.floats();
    channels.forEach((channel, ch) => floats.set(channel.subarray(0, frames), ch * frames));
    return work(scratch.pointer);
  });
}

/**
 * Cleans a recording with a noise profile, exactly as vazezav-render does
 * (`--float`): the same samples, bit for bit.
 *
 * amount and sensitivity are the plug-in's settings in per cent (0-100);
 * mode is its gain rule, 'gate' (the default) or 'smooth', as the tool's
 * --mode. Without a profile the audio passes almost unchanged, as in a fresh
 * plug-in. By default the output is aligned with the input; with
 * keepLatency it is the engine's raw output, LATENCY samples late (the last
 * LATENCY input samples then never come out). Either way it has the
 * input's length. onProgress(fraction) is called between blocks.
 */
export function denoise(channels, rate, options) {
  checkChannels(channels);
  checkRate(rate);
  const {
    profile,
    amount = DEFAULT_AMOUNT,
    sensitivity = DEFAULT_SENSITIVITY,
    mode = DEFAULT_MODE,
    keepLatency = false,
    onProgress,
  } = checkOptions(options, ['profile', 'amount', 'sensitivity', 'mode', 'keepLatency', 'onProgress']);
  checkProfile(profile);
  checkPercent(amount, 'amount');
  checkPercent(sensitivity, 'sensitivity');
  checkMode(mode);
  checkSwitch(keepLatency, 'keepLatency');
  if (onProgress !== undefined && typeof onProgress !== 'function')
    throw new TypeError(`onProgress must be a function, not ${describe(onProgress)}`);

  const frames = channels[0].length;
  const outputs = channels.map(() => new Float32Array(frames));
  const stream = new Stream(outputs, rate, channels.length, profile, amount, sensitivity, mode);
  try {
    // The input followed by LATENCY samples of silence, the first LATENCY
    // samples of output dropped, as the tool plays a file.
    const latency = keepLatency ? 0 : LATENCY;
    const streamEnd = frames + latency;
    for (let position = 0; position < streamEnd; position += BLOCK_FRAMES) {
      const n = Math.min(BLOCK_FRAMES, streamEnd - position);
      const skip = Math.min(Math.max(latency - position, 0), n);
      stream.process(channels, position, n, outputs, position + skip - latency, skip, false);
      if (onProgress !== undefined && (position / BLOCK_FRAMES) % 64 === 63) onProgress(position / streamEnd);
    }
  } finally {
    stream.free();
  }
  onProgress?.(1);
  return outputs;
}

/**
 * Learns a noise profile from a noise-only recording, as pressing LEARN
 * NOISE in the plug-in learns it: from the first channel, over the first
 * whole pass of one second of 256-sample hops (187 frames at 48 kHz). The
 * recording needs that second plus one 1024-sample frame (1.019 s at
 * 48 kHz); later samples are not used.
 */
export function learnProfile(noise, rate) {
  checkChannels(noise, 'the noise');
  checkEngineRate(rate);
  // Only the samples the pass needs cross into the module.
  const frames = Math.min(noise[0].length, wasm._vz_samples_needed(rate));
  return withPlanarCopy([noise[0]], frames, (pointer) =>
    withScratch(NUM_BINS * 4, (magnitudes) => {
      if (!wasm._vz_learn_profile(pointer, frames, rate, magnitudes.pointer)) throw refusal();
      return new NoiseProfile(magnitudes.floats(), rate);
    }),
  );
}

/**
 * The noise-only stretch that `vazezav-render --noise auto` learns from, as
 * [start, end] in seconds: of the stretches long enough to learn from that
 * hold no 256-sample hop more than 6 dB below the file's typical quiet
 * level, the one whose hop levels are lowest and steadiest.
 * Math.round(start * rate) and Math.round(end * rate) give its samples.
 */
export function findNoise(channels, rate) {
  checkChannels(channels);
  checkRate(rate);
  const finder = wasm._vz_finder_new(channels.length);
  if (finder === 0) throw refusal();
  try {
    return withScratch(2 * BLOCK_FRAMES * 4 + 16, (scratch) => {
      const frames = channels[0].length;
      for (let first = 0; first < frames; first += BLOCK_FRAMES) {
        const n = Math.min(BLOCK_FRAMES, frames - first);
        channels.forEach((channel, ch) => scratch.floats().set(channel.subarray(first, first + n), ch * BLOCK_FRAMES));
        wasm._vz_finder_add(finder, scratch.pointer, n, BLOCK_FRAMES);
      }
      const stretch = scratch.pointer + 2 * BLOCK_FRAMES * 4;
      if (!wasm._vz_finder_find(finder, rate, stretch)) throw refusal();
      const [start, length] = new Float64Array(wasm.HEAPF64.buffer, stretch, 2);
      return [start / rate, (start + length) / rate];
    });
  } finally {
    wasm._vz_finder_free(finder);
  }
}

/**
 * The engine for a stream, played block by block as a host plays the
 * plug-in: each block's output is the engine's raw output, LATENCY samples
 * late, and however the stream is cut into blocks the samples are the
 * same. Settings, bypass and the profile may change between blocks; learn()
 * starts a learning pass as LEARN NOISE does. dispose() frees it at once
 * (otherwise it is freed when collected).
 */
export class Denoiser {
  #stream;
  #rate;
  #amount;
  #sensitivity;
  #mode;
  #bypassed = false;

  constructor(rate, channels, options) {
    checkRate(rate);
    if (!Number.isInteger(channels)) throw new TypeError(`channels must be 1 or 2, not ${describe(channels)}`);
    if (channels < 1 || channels > 2) throw new RangeError(`only mono and stereo audio can be processed (this has ${channels} channels)`);
    const { profile, amount = DEFAULT_AMOUNT, sensitivity = DEFAULT_SENSITIVITY, mode = DEFAULT_MODE } = checkOptions(options, [
      'profile',
      'amount',
      'sensitivity',
      'mode',
    ]);
    checkProfile(profile);
    checkPercent(amount, 'amount');
    checkPercent(sensitivity, 'sensitivity');
    checkMode(mode);
    this.#stream = new Stream(this, rate, channels, profile, amount, sensitivity, mode);
    this.#rate = rate;
    this.#amount = amount;
    this.#sensitivity = sensitivity;
    this.#mode = mode;
  }

  /** While true the output is the input, still LATENCY late; a switch crossfades over one hop. */
  get bypassed() {
    return this.#bypassed;
  }

  set bypassed(value) {
    this.#live();
    this.#bypassed = checkSwitch(value, 'bypassed');
  }

  /** The next block (an array of the stream's channels); returns the output block. */
  process(block) {
    checkChannels(block, 'the block');
    if (block.length !== this.channels)
      throw new RangeError(`the block has ${block.length} channels but the stream has ${this.channels}`);
    const outputs = block.map((channel) => new Float32Array(channel.length));
    this.processInto(block, outputs);
    return outputs;
  }

  /** As process(), into output arrays of the block's length; allocates nothing
      (an AudioWorklet's process() calls it). The arrays are not checked. */
  processInto(inputs, outputs) {
    const stream = this.#live();
    const frames = inputs[0].length;
    for (let position = 0; position < frames; position += BLOCK_FRAMES) {
      const n = Math.min(BLOCK_FRAMES, frames - position);
      stream.process(inputs, position, n, outputs, position, 0, this.#bypassed);
    }
  }

  /** Starts a learning pass at the next frame: one second of the first
      channel, after which its profile is in use (see `profile`). */
  learn() {
    wasm._vz_stream_learn(this.#live().pointer);
  }

  /** True from learn() until the pass has ended. */
  get learning() {
    return wasm._vz_stream_learning(this.#live().pointer) !== 0;
  }

  get latency() {
    return LATENCY;
  }

  get sampleRate() {
    return this.#rate;
  }

  get channels() {
    return this.#live().channels;
  }

  /** The profile in use: the one given or set, or the one the last learning
      pass learned; null before either. */
  get profile() {
    const stream = this.#live();
    const at = stream.block.pointer + 2 * BLOCK_FRAMES * 4;
    const rate = wasm._vz_stream_profile(stream.pointer, at);
    return rate === 0 ? null : new NoiseProfile(stream.block.floats().subarray(2 * BLOCK_FRAMES), rate);
  }

  set profile(profile) {
    if (profile === null || profile === undefined)
      throw new TypeError('a profile cannot be taken away; make a new Denoiser for a stream without one');
    checkProfile(profile);
    const stream = this.#live();
    if (!wasm._vz_stream_set_profile(stream.pointer, stream.stageProfile(profile), profile.sampleRate)) throw refusal();
  }

  /** AMOUNT in per cent; a change takes effect at the next frame. */
  get amount() {
    return this.#amount;
  }

  set amount(value) {
    this.#setSettings(checkPercent(value, 'amount'), this.#sensitivity, this.#mode);
  }

  /** SENS in per cent; a change takes effect at the next frame. */
  get sensitivity() {
    return this.#sensitivity;
  }

  set sensitivity(value) {
    this.#setSettings(this.#amount, checkPercent(value, 'sensitivity'), this.#mode);
  }

  /** The gain rule, 'gate' or 'smooth'; a change takes effect at the next frame. */
  get mode() {
    return this.#mode;
  }

  set mode(value) {
    this.#setSettings(this.#amount, this.#sensitivity, checkMode(value));
  }

  /** All three go over together, so that a change of one keeps the others. */
  #setSettings(amount, sensitivity, mode) {
    if (!wasm._vz_stream_set_settings(this.#live().pointer, amount, sensitivity, MODES.indexOf(mode))) throw refusal();
    this.#amount = amount;
    this.#sensitivity = sensitivity;
    this.#mode = mode;
  }

  /** Frees the engine now; the Denoiser cannot be used afterwards. */
  dispose() {
    this.#stream.free();
  }

  #live() {
    if (this.#stream.pointer === 0) throw new TypeError('this Denoiser has been disposed of');
    return this.#stream;
  }
}
