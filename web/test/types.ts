// Compiled (not run) by `tsc -p test`: the package's types accept its
// documented uses and refuse the wrong ones.
import { Denoiser, GainMode, LATENCY, NoiseProfile, denoise, findNoise, learnProfile, encodeWav, decodeWav } from '../lib/index.js';

const rate = 48000;
const channels = [new Float32Array(rate * 2), new Float32Array(rate * 2)];
const [start, end]: [number, number] = findNoise(channels, rate);
const profile: NoiseProfile = learnProfile([channels[0].subarray(start * rate, end * rate)], rate);
const clean: Float32Array[] = denoise(channels, rate, { profile, amount: 80, sensitivity: 30, keepLatency: false, onProgress: (f: number) => f });
const text: string = NoiseProfile.fromXML(profile.toXML()).toXML();
const stream = new Denoiser(rate, 2, { profile: null, mode: 'smooth' });
stream.processInto(channels, clean);
stream.bypassed = true;
const mode: GainMode = stream.mode;
stream.mode = mode === 'smooth' ? 'gate' : 'smooth';
const level: number | undefined = stream.profile?.levelDbfs;
const bytes: Uint8Array = encodeWav(decodeWav(encodeWav(clean, rate, { bits: 16 })).channels, rate);
void [text, level, bytes, LATENCY];

// @ts-expect-error a channel count the engine does not take
new Denoiser(rate, 3);
// @ts-expect-error the options are named
denoise(channels, rate, { amout: 80 });
// @ts-expect-error a gain rule the engine does not have
denoise(channels, rate, { mode: 'soft' });
// @ts-expect-error the gain rule is named, not numbered
stream.mode = 1;
// @ts-expect-error audio is one array per channel
denoise(new Float32Array(10), rate);
