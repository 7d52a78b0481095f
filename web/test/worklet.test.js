import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Denoiser, NoiseProfile } from '../lib/index.js';
import { makeProcessor } from './worklet-host.js';

const host = fileURLToPath(new URL('./worklet-host.js', import.meta.url));

describe('the AudioWorkletProcessor', () => {
  test('process() allocates nothing, learning included (no collection in 50000 quanta under a 1 MB young generation)', () => {
    const counts = JSON.parse(execFileSync(process.execPath, ['--max-semi-space-size=1', host, 'count-collections'], { encoding: 'utf8' }));
    assert.ok(counts.allocating > 0, `the probe must see a 64-float allocation per quantum (${JSON.stringify(counts)})`);
    assert.equal(counts.processing, 0);
  });

  test('gives the Denoiser\'s output, and follows messages: settings, mode, bypass, learn, profile, report', async () => {
    const { processor, io } = await makeProcessor({ channels: 2, amount: 80, sensitivity: 30 });
    const reference = new Denoiser(48000, 2, { amount: 80, sensitivity: 30 });
    let seed = 7;
    const fill = () => io.inputs[0].forEach((c) => c.forEach((_, i) => (c[i] = ((seed = (seed * 69069 + 1) >>> 0) / 2 ** 32 - 0.5) * 0.1)));
    const step = () => {
      fill();
      processor.process(io.inputs, io.outputs, io.parameters);
      const expected = reference.process(io.inputs[0]);
      assert.deepEqual(io.outputs[0], expected);
    };
    io.parameters.amount[0] = 80;
    io.parameters.sensitivity[0] = 30;
    io.send({ learn: true });
    reference.learn();
    for (let i = 0; i < 400; ++i) step(); // 1.07 s: the pass has ended
    io.send({ report: true });
    const report = processor.port.sent.at(-1);
    assert.equal(report.learning, false);
    assert.ok(NoiseProfile.fromXML(report.profile).equals(reference.profile));
    assert.equal(report.levelDbfs, reference.profile.levelDbfs);

    // With a profile in use the two rules give other samples, so step() sees whether the change arrived.
    io.send({ mode: 'smooth' });
    reference.mode = 'smooth';
    assert.equal(processor.denoiser.mode, 'smooth');
    for (let i = 0; i < 20; ++i) step();
    io.send({ amount: 60 });
    reference.amount = 60;
    assert.equal(processor.denoiser.mode, 'smooth', 'a change of amount keeps the mode');
    for (let i = 0; i < 20; ++i) step();
    io.send({ mode: 'soft' });
    assert.deepEqual(processor.port.sent.at(-1), { error: `mode must be 'gate' or 'smooth', not "soft"` });
    assert.equal(processor.denoiser.mode, 'smooth');
    io.send({ mode: 'gate' });
    reference.mode = 'gate';
    for (let i = 0; i < 20; ++i) step();

    io.send({ amount: 95, sensitivity: 10, bypass: true, report: true });
    reference.amount = 95;
    reference.sensitivity = 10;
    reference.bypassed = true;
    assert.equal(processor.port.sent.at(-1).profile, null); // sent once only
    for (let i = 0; i < 20; ++i) step();
    io.send({ amount: 101 });
    assert.deepEqual(processor.port.sent.at(-1), { error: 'amount must lie between 0 and 100, not 101' });
    io.send({ profile: '<nothing/>' });
    assert.match(processor.port.sent.at(-1).error, /not a noise profile/);
  });

  test('follows its AudioParams until a message sets the settings; a mono input feeds both channels', async () => {
    const { processor, io } = await makeProcessor({ channels: 2 });
    const reference = new Denoiser(48000, 2, { amount: 25, sensitivity: 60 });
    io.parameters.amount[0] = 25;
    io.parameters.sensitivity[0] = 60;
    io.inputs[0][0].fill(0.25);
    const monoInput = [[io.inputs[0][0]]];
    for (let i = 0; i < 30; ++i) {
      processor.process(monoInput, io.outputs, io.parameters);
      assert.deepEqual(io.outputs[0], reference.process([io.inputs[0][0], io.inputs[0][0]]));
    }
    assert.equal(processor.denoiser.amount, 25);
  });

  test('the mode from processorOptions stays while the AudioParams move, and a message of the mode alone leaves them followed', async () => {
    const { processor, io } = await makeProcessor({ channels: 2, mode: 'smooth' });
    // A profile, so that the two rules give other samples.
    const profile = new NoiseProfile(new Float32Array(513).fill(0.02), 48000);
    io.send({ profile: profile.toXML() });
    const reference = new Denoiser(48000, 2, { profile, mode: 'smooth' });
    let seed = 3;
    const step = () => {
      io.inputs[0].forEach((c) => c.forEach((_, i) => (c[i] = ((seed = (seed * 69069 + 1) >>> 0) / 2 ** 32 - 0.5) * 0.2)));
      processor.process(io.inputs, io.outputs, io.parameters);
      assert.deepEqual(io.outputs[0], reference.process(io.inputs[0]));
    };
    for (const [amount, mode] of [[70, undefined], [30, undefined], [30, 'gate'], [90, undefined], [90, 'smooth']]) {
      io.parameters.amount[0] = amount;
      reference.amount = amount;
      if (mode !== undefined) {
        io.send({ mode });
        reference.mode = mode;
      }
      for (let i = 0; i < 20; ++i) step();
      assert.equal(processor.denoiser.mode, reference.mode);
    }
    assert.equal(processor.settingsByMessage, false);
    await assert.rejects(makeProcessor({ channels: 2, mode: 'soft' }), { name: 'RangeError', message: `mode must be 'gate' or 'smooth', not "soft"` });
  });

  test('quanta of another size, with no input connected, are filled whole; a message that is no object is refused in one line', async () => {
    const { processor, io } = await makeProcessor({ channels: 2 });
    const reference = new Denoiser(48000, 2);
    const quantum = 256;
    const output = [new Float32Array(quantum), new Float32Array(quantum)];
    for (let i = 0; i < 10; ++i) {
      output.forEach((channel) => channel.fill(NaN));
      processor.process([[]], [output], io.parameters);
      assert.deepEqual(output, reference.process([new Float32Array(quantum), new Float32Array(quantum)]));
    }
    io.send(null);
    assert.deepEqual(processor.port.sent, [{ error: 'a message must be an object, not null' }]);
  });

  test('a message is checked whole: one refused field applies none of the others', async () => {
    const { processor, io } = await makeProcessor({ channels: 2 });
    for (const [message, error] of [
      [{ bypass: 1 }, 'bypass must be true or false, not 1'],
      [{ amount: 20, sensitivity: 101 }, 'sensitivity must lie between 0 and 100, not 101'],
      [{ amount: 20, profile: '<x/>' }, 'the text is not a noise profile (expected a NOISE_PROFILE element)'],
      [{ amount: 20, bypas: true }, 'unknown option "bypas" (the options are learn, bypass, amount, sensitivity, mode, profile, report)'],
      [{ amount: 20, mode: 'soft' }, `mode must be 'gate' or 'smooth', not "soft"`],
      [{ mode: 'smooth', sensitivity: 101 }, 'sensitivity must lie between 0 and 100, not 101'],
    ]) {
      processor.port.sent.length = 0;
      io.send(message);
      assert.deepEqual(processor.port.sent, [{ error }]);
      assert.equal(processor.denoiser.amount, 70);
      assert.equal(processor.denoiser.mode, 'gate');
      assert.equal(processor.bypassByMessage, false);
    }

    // A profile the Denoiser itself refuses (another rate) leaves the rest unapplied too.
    processor.port.sent.length = 0;
    const at44100 = new NoiseProfile(new Float32Array(513).fill(0.01), 44100);
    io.send({ amount: 20, mode: 'smooth', bypass: true, profile: at44100.toXML() });
    assert.equal(processor.port.sent.length, 1);
    assert.ok(processor.port.sent[0].error.includes('44100'), processor.port.sent[0].error);
    assert.equal(processor.denoiser.amount, 70);
    assert.equal(processor.denoiser.mode, 'gate');
    assert.equal(processor.bypassByMessage, false);
  });

  test('a mono denoiser gives its channel to both sides of a stereo output', async () => {
    const { processor, io } = await makeProcessor({ channels: 1 });
    const reference = new Denoiser(48000, 1);
    for (let i = 0; i < 20; ++i) {
      io.inputs[0][0].fill(Math.sin(i));
      processor.process(io.inputs, io.outputs, io.parameters);
      const [expected] = reference.process([io.inputs[0][0]]);
      assert.deepEqual(io.outputs[0][0], expected);
      assert.deepEqual(io.outputs[0][1], expected);
    }
  });
});
