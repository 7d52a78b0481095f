import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { decodeWav, denoise, encodeWav, findNoise, learnProfile } from '../lib/index.js';
import { firstDifference, noTool, noisyTake, render, renderFile } from './tool.js';

/** The profile the tool would learn with --noise auto. */
function autoProfile(channels, rate) {
  const [start, end] = findNoise(channels, rate);
  return learnProfile(channels.map((c) => c.subarray(Math.round(start * rate), Math.round(end * rate))), rate);
}

describe('denoise gives the tool\'s --float render, bit for bit', { skip: noTool }, () => {
  // mode undefined: neither side is told, so the defaults must agree too.
  const cases = [];
  for (const mode of [undefined, 'smooth'])
    for (const rate of [44100, 48000])
      for (const channels of [1, 2])
        for (const profiled of [false, true]) cases.push({ rate, channels, profiled, keepLatency: false, amount: 70, sensitivity: 40, mode });
  for (const mode of [undefined, 'smooth']) {
    cases.push({ rate: 48000, channels: 2, profiled: true, keepLatency: true, amount: 70, sensitivity: 40, mode });
    cases.push({ rate: 44100, channels: 1, profiled: true, keepLatency: true, amount: 100, sensitivity: 0, mode });
    cases.push({ rate: 48000, channels: 2, profiled: true, keepLatency: false, amount: 30.2, sensitivity: 99.95, mode });
  }
  cases.push({ rate: 48000, channels: 2, profiled: true, keepLatency: false, amount: 70, sensitivity: 40, mode: 'gate' });

  for (const { rate, channels, profiled, keepLatency, amount, sensitivity, mode } of cases)
    test(`${channels} ch at ${rate} Hz, ${profiled ? 'with' : 'without'} a profile${keepLatency ? ', latency kept' : ''}, amount ${amount}, sensitivity ${sensitivity}, mode ${mode ?? 'not given'}`, () => {
      const take = noisyTake(rate, channels);
      const args = ['--amount', String(amount), '--sensitivity', String(sensitivity), ...(keepLatency ? ['--keep-latency'] : [])];
      const options = { amount, sensitivity, keepLatency };
      if (mode !== undefined) {
        args.push('--mode', mode);
        options.mode = mode;
      }
      if (profiled) {
        args.push('--noise', 'auto');
        options.profile = autoProfile(take, rate);
      }
      const tool = render(take, rate, args);
      const ours = denoise(take, rate, options);
      assert.equal(firstDifference(ours, tool.channels), -1);
      // Were the mode lost on both sides, the smooth rows would pass on the gate's samples.
      if (mode === 'smooth' && profiled) assert.notEqual(firstDifference(ours, denoise(take, rate, { ...options, mode: 'gate' })), -1);
    });

  test('a WAV whose sizes say "unknown" (0, as writers to a pipe leave them) is read to its end, as the tool reads it', () => {
    const rate = 48000;
    const input = encodeWav(noisyTake(rate, 2, 1.2), rate);
    for (const sizeField of [4, 54]) new DataView(input.buffer).setUint32(sizeField, 0, true);
    const take = decodeWav(input).channels;
    assert.equal(take[0].length, Math.round(rate * 1.2));
    assert.equal(firstDifference(denoise(take, rate), renderFile(input, ['--float']).channels), -1);
  });

  test('a 16-bit WAV has the tool\'s dithered samples, byte for byte', () => {
    const rate = 48000;
    // The tool writes a 16-bit input's output as 16-bit; the samples it reads are these.
    const input = encodeWav(noisyTake(rate, 2, 1.2), rate, { bits: 16 });
    const take = decodeWav(input).channels;
    const tool = renderFile(input, ['--noise', 'auto']);
    const ours = encodeWav(denoise(take, rate, { profile: autoProfile(take, rate) }), rate, { bits: 16 });
    assert.ok(Buffer.from(ours.subarray(44)).equals(readFileSync(tool.path).subarray(-ours.length + 44)));
  });
});
