// The command-line tool as the reference: audio written to a float WAV, run
// through vazezav-render, read back. VAZEZAV_RENDER names the binary; the
// tests that need it are skipped without it.
import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { decodeWav, encodeWav } from '../lib/index.js';

export const toolPath = process.env.VAZEZAV_RENDER;
export const noTool = (() => {
  if (!toolPath) return 'vazezav-render is not built (set VAZEZAV_RENDER, or run scripts/test-web.sh)';
  accessSync(toolPath, constants.X_OK);
  return false;
})();

const folder = mkdtempSync(join(tmpdir(), 'vazezav-web-test-'));
after(() => rmSync(folder, { recursive: true, force: true }));
let files = 0;

/** A path in the test's own temporary folder. */
export function scratchPath(name) {
  return join(folder, `${++files}-${name}`);
}

/** Runs the tool on the audio with extra arguments; its output as { channels, sampleRate, path }. */
export function render(channels, rate, args = [], { bits = 32 } = {}) {
  const input = scratchPath('in.wav');
  const output = scratchPath('out.wav');
  writeFileSync(input, encodeWav(channels, rate));
  execFileSync(toolPath, [input, output, '--quiet', ...(bits === 32 ? ['--float'] : []), ...args], { stdio: 'pipe' });
  return { ...decodeWav(readFileSync(output)), path: output };
}

/** Deterministic test audio: hiss throughout, with louder tones after `quiet` seconds. */
export function noisyTake(rate, channels, seconds = 3, quiet = 1.5) {
  let seed = 12345 + channels + rate;
  const random = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32 - 0.5;
  const frames = Math.round(seconds * rate);
  return Array.from({ length: channels }, (_, ch) => {
    const samples = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
      const tone = i >= quiet * rate ? 0.3 * Math.sin((2 * Math.PI * (440 + 110 * ch) * i) / rate) : 0;
      samples[i] = 0.03 * random() + tone;
    }
    return samples;
  });
}

/** The first index where two channel sets differ, or -1 when they are the same bit for bit. */
export function firstDifference(a, b) {
  if (a.length !== b.length) return 0;
  for (let ch = 0; ch < a.length; ++ch) {
    if (a[ch].length !== b[ch].length) return 0;
    const x = new Uint32Array(a[ch].buffer, a[ch].byteOffset, a[ch].length);
    const y = new Uint32Array(b[ch].buffer, b[ch].byteOffset, b[ch].length);
    for (let i = 0; i < x.length; ++i) if (x[i] !== y[i]) return i;
  }
  return -1;
}
