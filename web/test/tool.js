// The command-line tool as the reference: audio written to a float WAV, run
// through vazezav-render, read back. VAZEZAV_RENDER names the binary; the
// tests that need it are skipped without it.
import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { decodeWav, encodeWav } from '../lib/index.js';

export { firstDifference, noisyTake } from './signals.js';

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

/** Runs the tool on the audio with extra arguments; its --float output as { channels, sampleRate, path }. */
export function render(channels, rate, args = []) {
  return renderFile(encodeWav(channels, rate), [...args, '--float']);
}

/** Runs the tool on a WAV file's bytes; its output (in the input's format unless told) as { channels, sampleRate, path }. */
export function renderFile(bytes, args = []) {
  const input = scratchPath('in.wav');
  const output = scratchPath('out.wav');
  writeFileSync(input, bytes);
  execFileSync(toolPath, [input, output, '--quiet', ...args], { stdio: 'pipe' });
  return { ...decodeWav(readFileSync(output)), path: output };
}
