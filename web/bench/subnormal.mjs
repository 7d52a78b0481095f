// Where the WebAssembly engine and the native one part: audio at very low
// levels, whose arithmetic meets subnormal floats that the native engine
// flushes to zero and WebAssembly keeps. For each level, the samples of
// denoise() that differ from vazezav-render --float on the same audio (a
// learned profile at the same level), and the largest difference in dBFS.
//   node bench/subnormal.mjs path/to/vazezav-render
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { decodeWav, denoise, encodeWav, learnProfile } from '../lib/index.js';
import { noisyTake } from '../test/signals.js';
import { toolAndArguments } from './arguments.js';

const [tool] = toolAndArguments('node bench/subnormal.mjs path/to/vazezav-render');
const RATE = 48000;
const folder = mkdtempSync(join(tmpdir(), 'vazezav-subnormal-'));
try {
  console.log('| input level | samples that differ | largest difference |\n|---|---|---|');
  for (const level of [0, -200, -300, -400, -440, -480, -520, -600, -700]) {
    const gain = 10 ** (level / 20);
    const take = noisyTake(RATE, 2, 4, 2).map((c) => c.map((v) => Math.fround(v * gain)));
    const profile = learnProfile([take[0].subarray(0, RATE * 1.5)], RATE);
    const input = join(folder, 'in.wav');
    const profilePath = join(folder, 'noise.xml');
    writeFileSync(input, encodeWav(take, RATE));
    writeFileSync(profilePath, profile.toXML());
    execFileSync(tool, [input, join(folder, 'out.wav'), '--float', '--quiet', '--profile', profilePath], { stdio: 'pipe' });
    const native = decodeWav(readFileSync(join(folder, 'out.wav'))).channels;
    const ours = denoise(take, RATE, { profile });
    let differing = 0, largest = 0;
    ours.forEach((channel, ch) =>
      channel.forEach((v, i) => {
        if (!Object.is(v, native[ch][i])) ++differing;
        largest = Math.max(largest, Math.abs(v - native[ch][i]));
      }),
    );
    const total = ours.length * ours[0].length;
    console.log(`| ${level} dBFS | ${differing} of ${total} | ${largest === 0 ? 'none' : `${(20 * Math.log10(largest)).toFixed(0)} dBFS`} |`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
