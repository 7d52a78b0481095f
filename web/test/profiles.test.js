import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { NoiseProfile, denoise, findNoise, learnProfile } from '../lib/index.js';
import { firstDifference, noTool, noisyTake, render, scratchPath } from './tool.js';

const rate = 44100;
const take = noisyTake(rate, 2, 3, 1.6);

describe('profiles travel both ways with the tool', { skip: noTool }, () => {
  test('the tool\'s --save-profile is read as the profile learned here, and written back byte for byte', () => {
    const saved = scratchPath('tool.xml');
    render(take, rate, ['--noise', 'auto', '--save-profile', saved]);
    const text = readFileSync(saved, 'utf8');
    const [start, end] = findNoise(take, rate);
    const ours = learnProfile([take[0].subarray(Math.round(start * rate), Math.round(end * rate))], rate);
    const theirs = NoiseProfile.fromXML(text);
    assert.ok(theirs.equals(ours));
    assert.equal(ours.toXML(), text);
  });

  test('a profile saved here is used by the tool with the same samples', () => {
    const magnitudes = Float32Array.from({ length: 513 }, (_, b) => 0.01 / (1 + b) + (b % 7) * 1.5e-45);
    const profile = new NoiseProfile(magnitudes, rate);
    const path = scratchPath('ours.xml');
    writeFileSync(path, profile.toXML());
    const tool = render(take, rate, ['--profile', path]);
    assert.equal(firstDifference(denoise(take, rate, { profile }), tool.channels), -1);
  });
});

describe('the table of profile texts every reader of profiles runs', () => {
  const table = JSON.parse(readFileSync(new URL('../../tests/data/profile-texts.json', import.meta.url), 'utf8'));
  const magnitudes = (count) => Array.from({ length: count }, (_, b) => b).join(' ');
  for (const { what, text, rate } of table.cases)
    test(what, () => {
      const expanded = text.replaceAll('{M512}', magnitudes(512)).replaceAll('{M}', magnitudes(513));
      if (rate === null) {
        assert.throws(() => NoiseProfile.fromXML(expanded), RangeError);
        return;
      }
      const profile = NoiseProfile.fromXML(expanded);
      assert.equal(profile.sampleRate, rate);
      assert.deepEqual(Array.from(profile.magnitudes), Array.from({ length: 513 }, (_, b) => b));
    });
});

describe('profile XML', () => {
  const profile = new NoiseProfile(Float32Array.from({ length: 513 }, (_, b) => Math.fround(1 / (b + 3))), 48000);
  const body = profile.toXML().split('\r\n\r\n')[1].trim();

  test('reads what the plug-in\'s state holds: the element at the root or as its child, tags in any case, space before', () => {
    for (const text of [
      body,
      `  \n<?xml version="1.0"?><STATE a="1"><PARAM id="x"/><!-- kept -->${body}</STATE>`,
      body.replace('NOISE_PROFILE', 'noise_profile'),
      `${profile.toXML()}\0trailing bytes`,
      `\uFEFF \v${profile.toXML()}`,
    ])
      assert.ok(NoiseProfile.fromXML(text).equals(profile), text.slice(0, 60));
  });

  test('writes the shortest text that reads back as each float', () => {
    const values = [0, 1, 0.1, 1e-45, 3.4028234663852886e38, 1.1754943508222875e-38, 123456792, 0.000123, 16777216, 2.5e-7];
    const magnitudes = new Float32Array(513);
    magnitudes.set(values);
    const text = new NoiseProfile(magnitudes, 44100.5).toXML();
    assert.match(text, /sampleRate="44100.5" magnitudes="0 1 0.1 1e-45 3.4028235e\+38 1.1754944e-38 123456790 0.000123 16777216 2.5e-07 0 /);
    assert.ok(NoiseProfile.fromXML(text).equals(new NoiseProfile(magnitudes, 44100.5)));
  });

  const unusable = 'the text holds an unusable noise profile (it needs a positive sampleRate and 513 magnitudes of 0 or more)';
  const notAProfile = /^the text is not a noise profile \((expected a NOISE_PROFILE element|not an XML text: .+)\)$/;
  for (const [name, text, message] of [
    ['no element', '<STATE/>', notAProfile],
    ['not XML', 'hello', notAProfile],
    ['unclosed', body.replace('/>', '>'), notAProfile],
    ['a document type', `<!DOCTYPE x [<!ENTITY a "1">]>${body}`, notAProfile],
    ['a grandchild only', `<A><B>${body}</B></A>`, notAProfile],
    ['a negative rate', body.replace('sampleRate="48000"', 'sampleRate="-48000"'), unusable],
    ['a rate that is no number', body.replace('sampleRate="48000"', 'sampleRate="48k"'), unusable],
    ['512 magnitudes', body.replace(/ [^ "]+"\/>/, '"/>'), unusable],
    ['a negative magnitude', body.replace('magnitudes="', 'magnitudes="-'), unusable],
    ['a magnitude past the largest float', body.replace('magnitudes="', 'magnitudes="1e39 ').replace(/ [^ "]+"\/>/, '"/>'), unusable],
    ['a magnitude that rounds to zero', body.replace('magnitudes="', 'magnitudes="1e-50 ').replace(/ [^ "]+"\/>/, '"/>'), unusable],
    ['a reference to no character', body.replace('sampleRate="48000"', 'sampleRate="48000" note="&#x110000;"'), notAProfile],
    ['a reference to a lone surrogate', body.replace('sampleRate="48000"', 'sampleRate="48000" note="&#xD800;"'), notAProfile],
    ['an attribute given twice', body.replace('sampleRate="48000"', 'sampleRate="48000" sampleRate="44100"'), notAProfile],
    ['two byte-order marks', `\uFEFF\uFEFF${body}`, notAProfile],
    ['a no-break space before the declaration', `\u00A0${profile.toXML()}`, notAProfile],
    ['a no-break space between the declaration and the root', profile.toXML().replace('<NOISE', '\u00A0<NOISE'), notAProfile],
    ['a hexadecimal magnitude', body.replace('magnitudes="', 'magnitudes="0x1p-3 ').replace(/ [^ "]+"\/>/, '"/>'), unusable],
  ])
    test(`refuses ${name}`, () => assert.throws(() => NoiseProfile.fromXML(text), { name: 'RangeError', message }));

  test('refuses what is not text, and magnitudes that break the rules', () => {
    assert.throws(() => NoiseProfile.fromXML(42), { name: 'TypeError', message: 'the profile must be XML text, not 42' });
    assert.throws(() => new NoiseProfile(new Float32Array(512), 48000), { name: 'RangeError', message: 'a noise profile has 513 magnitudes, not 512' });
    assert.throws(() => new NoiseProfile(new Float32Array(513).fill(NaN), 48000), RangeError);
    assert.throws(() => new NoiseProfile(new Float32Array(513), 0), { name: 'RangeError', message: 'sampleRate must be a positive number of hertz, not 0' });
    assert.throws(() => new NoiseProfile('x'.repeat(513), 48000), TypeError);
  });

  test('a magnitude read exactly at a float midpoint rounds once, to even', () => {
    // 1 + 2^-24 lies halfway between 1 and the next float; the next digit decides.
    const halfway = '1.000000059604644775390625';
    const read = (token) => NoiseProfile.fromXML(body.replace(/magnitudes="[^ ]+/, `magnitudes="${token}`)).magnitudes[0];
    assert.equal(read(halfway), 1);
    assert.equal(read(`${halfway}1`), Math.fround(1 + 2 ** -23));
  });
});
