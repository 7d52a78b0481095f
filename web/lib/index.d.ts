/** Audio: one Float32Array per channel (one or two), samples in -1..1. */
export type Channels = Float32Array[];

/** Samples by which the engine's raw output trails its input (1024). */
export const LATENCY: number;

/** The gain rule: 'gate' turns down each bin below the noise times SENS and passes the rest whole;
    'smooth' estimates each bin's speech-to-noise ratio, smoothed over time, and never cuts more than AMOUNT allows. */
export type GainMode = 'gate' | 'smooth';

export interface DenoiseOptions {
  /** Without one the audio passes almost unchanged, as in a fresh plug-in. */
  profile?: NoiseProfile | null;
  /** AMOUNT in per cent, 0-100 (default 70). */
  amount?: number;
  /** SENS in per cent, 0-100 (default 40). */
  sensitivity?: number;
  /** The gain rule (default 'gate'), as the tool's --mode. */
  mode?: GainMode;
  /** The engine's raw output, LATENCY samples late, instead of aligned output (default false). */
  keepLatency?: boolean;
  /** Called between blocks with the fraction done. */
  onProgress?: (fraction: number) => void;
}

/** Cleans a recording exactly as `vazezav-render --float` does. Throws TypeError or RangeError for bad input. */
export function denoise(channels: Channels, rate: number, options?: DenoiseOptions): Channels;

/** Learns from the first channel of a noise-only recording (at least 1.019 s at 48 kHz), as LEARN NOISE does. */
export function learnProfile(noise: Channels, rate: number): NoiseProfile;

/** The stretch `vazezav-render --noise auto` learns from, as [start, end] in seconds. */
export function findNoise(channels: Channels, rate: number): [number, number];

export class NoiseProfile {
  /** 513 finite magnitudes of 0 or more and a positive sample rate. */
  constructor(magnitudes: ArrayLike<number>, sampleRate: number);
  /** A copy of the 513 mean bin magnitudes. */
  readonly magnitudes: Float32Array;
  readonly sampleRate: number;
  /** Estimated RMS noise level in dBFS; -Infinity when silent. */
  readonly levelDbfs: number;
  /** Whether it can clean audio at this rate (a host's rounding aside). */
  fitsRate(rate: number): boolean;
  equals(other: unknown): boolean;
  /** The profile file's text, as `vazezav-render --save-profile` writes it. */
  toXML(): string;
  /** Reads a profile file's text or the plug-in's state as XML. */
  static fromXML(text: string): NoiseProfile;
}

export interface DenoiserOptions {
  profile?: NoiseProfile | null;
  amount?: number;
  sensitivity?: number;
  mode?: GainMode;
}

/** The engine for a stream, block by block: output LATENCY samples late, the same however the stream is cut. */
export class Denoiser {
  constructor(rate: number, channels: 1 | 2, options?: DenoiserOptions);
  /** The next block; returns its output. */
  process(block: Channels): Channels;
  /** As process(), into given arrays of the block's length, allocating nothing. */
  processInto(inputs: Channels, outputs: Channels): void;
  /** Starts a learning pass (one second of the first channel), as LEARN NOISE does. */
  learn(): void;
  readonly learning: boolean;
  readonly latency: number;
  readonly sampleRate: number;
  readonly channels: number;
  /** The profile in use; null before one is given or learned. Cannot be set to null. */
  profile: NoiseProfile | null;
  amount: number;
  sensitivity: number;
  /** A change takes effect at the next frame. */
  mode: GainMode;
  /** Output is the input (still LATENCY late); switching crossfades over one hop. */
  bypassed: boolean;
  /** Frees the engine now. */
  dispose(): void;
}

export interface WavOptions {
  /** 32 for float (as --float), 16 for 16-bit with the tool's TPDF dither. */
  bits?: 32 | 16;
}

export function encodeWav(channels: Channels, rate: number, options?: WavOptions): Uint8Array;
export function decodeWav(bytes: Uint8Array | ArrayBuffer): { channels: Channels; sampleRate: number };
