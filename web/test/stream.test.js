import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { Denoiser, LATENCY, denoise, findNoise, learnProfile } from '../lib/index.js';
import { firstDifference, noisyTake } from './tool.js';

const rate = 48000;
const take = noisyTake(rate, 2, 2.5, 1.2);
const [start, end] = findNoise(take, rate);
const profile = learnProfile([take[0].subarray(Math.round(start * rate), Math.round(end * rate))], rate);

/** The stream fed in blocks of `size` frames, the outputs joined. */
function streamed(denoiser, channels, size) {
  const out = channels.map((c) => new Float32Array(c.length));
  for (let at = 0; at < channels[0].length; at += size) {
    const block = denoiser.process(channels.map((c) => c.subarray(at, at + size)));
    block.forEach((b, ch) => out[ch].set(b, at));
  }
  return out;
}

describe('Denoiser', () => {
  for (const size of [128, 333, 4096])
    test(`fed ${size}-frame blocks gives denoise's output with the latency kept`, () => {
      const denoiser = new Denoiser(rate, 2, { profile, amount: 80, sensitivity: 30 });
      const whole = denoise(take, rate, { profile, amount: 80, sensitivity: 30, keepLatency: true });
      assert.equal(firstDifference(streamed(denoiser, take, size), whole), -1);
      denoiser.dispose();
    });

  test('learns as LEARN NOISE does: one second, then the profile is in use and cuts the noise', () => {
    const denoiser = new Denoiser(rate, 1);
    assert.equal(denoiser.profile, null);
    denoiser.learn();
    assert.equal(denoiser.learning, true);
    const noiseOnly = [take[0].subarray(0, Math.round(1.15 * rate))];
    streamed(denoiser, noiseOnly, 128);
    assert.equal(denoiser.learning, false);
    assert.ok(denoiser.profile.levelDbfs < -30 && denoiser.profile.levelDbfs > -60, String(denoiser.profile));
    const after = streamed(denoiser, noiseOnly, 128)[0];
    const power = (x) => x.reduce((sum, v) => sum + v * v, 0) / x.length;
    const cut = 10 * Math.log10(power(noiseOnly[0].subarray(LATENCY)) / power(after.subarray(LATENCY)));
    assert.ok(cut > 8, `the noise came down by ${cut.toFixed(1)} dB`);
  });

  test('settings and bypass change between blocks as a host changes them', () => {
    const denoiser = new Denoiser(rate, 2, { profile });
    const first = [take[0].subarray(0, 4096), take[1].subarray(0, 4096)];
    denoiser.process(first);
    denoiser.amount = 100;
    denoiser.sensitivity = 0;
    assert.equal(denoiser.amount, 100);
    denoiser.bypassed = true;
    const bypassed = denoiser.process(first);
    // Past the one-hop crossfade, the input LATENCY late (the same block was fed twice).
    assert.deepEqual(bypassed[1].subarray(LATENCY), first[1].subarray(0, 4096 - LATENCY));
    assert.throws(() => (denoiser.amount = 101), { name: 'RangeError', message: 'amount must lie between 0 and 100, not 101' });
    assert.equal(denoiser.amount, 100);
  });

  test('a profile can be replaced but not taken away; a disposed Denoiser refuses', () => {
    const denoiser = new Denoiser(rate, 1);
    denoiser.profile = profile;
    assert.ok(denoiser.profile.equals(profile));
    assert.throws(() => (denoiser.profile = null), TypeError);
    const other = new Denoiser(44100, 1);
    assert.throws(() => (other.profile = profile), { name: 'RangeError', message: 'the noise profile was learned at 48000 Hz but the input is at 44100 Hz' });
    denoiser.dispose();
    assert.throws(() => denoiser.learn(), { name: 'TypeError', message: 'this Denoiser has been disposed of' });
  });
});
