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
  for (const mode of ['gate', 'smooth'])
    for (const size of [128, 333, 4096])
      test(`fed ${size}-frame blocks gives denoise's output with the latency kept, mode ${mode}`, () => {
        const denoiser = new Denoiser(rate, 2, { profile, amount: 80, sensitivity: 30, mode });
        assert.equal(denoiser.mode, mode);
        const whole = denoise(take, rate, { profile, amount: 80, sensitivity: 30, mode, keepLatency: true });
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

  test('the mode changes between blocks, takes effect at the next frame and stays through the other settings', () => {
    // At whole hops, so that the same frames see each rule however the blocks fall.
    const [toSmooth, toGate, end] = [256 * 40, 256 * 200, take[0].length];
    const part = (channels, from, to) => channels.map((c) => c.subarray(from, to));
    /** The take in blocks of `size` frames, each change made just before the frame it names. */
    const streamedWith = (size, changes) => {
      const denoiser = new Denoiser(rate, 2, { profile, amount: 80 });
      const cuts = new Set(changes.map(([at]) => at));
      for (let at = 0; at < end; at += size) cuts.add(at);
      const points = [...cuts].sort((a, b) => a - b);
      const out = take.map((c) => new Float32Array(c.length));
      points.forEach((from, i) => {
        for (const [at, change] of changes) if (at === from) change(denoiser);
        denoiser.process(part(take, from, points[i + 1] ?? end)).forEach((b, ch) => out[ch].set(b, from));
      });
      return { denoiser, out };
    };
    const louder = [toSmooth + 1000, (d) => (d.amount = 90)];
    const changes = [[toSmooth, (d) => (d.mode = 'smooth')], louder, [toGate, (d) => (d.mode = 'gate')]];
    const gateOnly = streamedWith(4096, [louder]).out;
    const { denoiser, out } = streamedWith(4096, changes);
    assert.equal(denoiser.mode, 'gate');

    assert.equal(firstDifference(part(out, 0, toSmooth), part(gateOnly, 0, toSmooth)), -1, 'before the change');
    const heard = firstDifference(part(out, toSmooth, toGate), part(gateOnly, toSmooth, toGate));
    // The next frame ends a hop after the change (its window starts at zero).
    assert.ok(heard !== -1 && heard < 2 * 256, `the smooth rule is heard ${heard} samples after the change`);
    // The gate keeps no history: once the smooth frames have left the output, its samples are the gate's again.
    const after = toGate + 2 * LATENCY;
    assert.equal(firstDifference(part(out, after, end), part(gateOnly, after, end)), -1, 'back to the gate');
    // Without that last change, the amount set meanwhile has not taken the mode back to the gate.
    assert.notEqual(firstDifference(part(streamedWith(4096, changes.slice(0, 2)).out, after, end), part(gateOnly, after, end)), -1);

    for (const size of [128, 1000]) assert.equal(firstDifference(streamedWith(size, changes).out, out), -1, `the same samples in ${size}-frame blocks`);

    assert.throws(() => (denoiser.mode = 'soft'), { name: 'RangeError', message: `mode must be 'gate' or 'smooth', not "soft"` });
    assert.equal(denoiser.mode, 'gate');
    denoiser.mode = 'smooth';
    assert.throws(() => (denoiser.sensitivity = -1), RangeError);
    assert.equal(denoiser.mode, 'smooth', 'a refused change of another setting leaves the mode');
    denoiser.dispose();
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
