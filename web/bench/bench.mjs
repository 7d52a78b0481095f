// The WebAssembly engine's speed against the native tool on the same audio,
// and the page's time to clean a long recording.
//   node bench/bench.mjs path/to/vazezav-render [seconds=60] [page minutes=10]
// 1. CPU time to clean `seconds` of stereo 48 kHz with a profile:
//    vazezav-render --jobs 1 (whole process, GNU time), denoise() in Node
//    (process CPU time) and denoise() in a Chromium page (its clock: the
//    page's one thread does nothing else); best of three each.
// 2. The page's File view on `page minutes` of stereo 48 kHz: open the
//    file, Find noise, Clean (in its Worker), timed from the click to the
//    result, and the Worker's own time.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

import { denoise, encodeWav, findNoise, learnProfile } from '../lib/index.js';
import { CHROMIUM, CHROMIUM_ARGS, serve } from '../browser-test/serve.js';
import { noisyTake } from '../test/signals.js';
import { toolAndArguments } from './arguments.js';

const [tool, seconds = '60', pageMinutes = '10'] = toolAndArguments('node bench/bench.mjs path/to/vazezav-render [seconds] [page minutes]');
const RATE = 48000;
const RUNS = 3;
const folder = mkdtempSync(join(tmpdir(), 'vazezav-web-bench-'));
const best = (times) => Math.min(...times);

try {
  const take = noisyTake(RATE, 2, Number(seconds), 1.5);
  const [start, end] = findNoise(take, RATE);
  const profile = learnProfile([take[0].subarray(Math.round(start * RATE), Math.round(end * RATE))], RATE);
  const input = join(folder, 'take.wav');
  const profilePath = join(folder, 'noise.xml');
  writeFileSync(input, encodeWav(take, RATE));
  writeFileSync(profilePath, profile.toXML());

  const nativeTimes = [];
  for (let run = 0; run < RUNS; ++run) {
    const result = execFileSync('bash', ['-c', `/usr/bin/time -f '%U %S' "$0" "$1" "$2" --float --quiet --jobs 1 --profile "$3" 2>&1 >/dev/null | tail -n1`, tool, input, join(folder, 'out.wav'), profilePath], { encoding: 'utf8' });
    const [user, system] = result.trim().split(' ').map(Number);
    nativeTimes.push(user + system);
  }

  const nodeTimes = [];
  for (let run = 0; run < RUNS; ++run) {
    const before = process.cpuUsage();
    denoise(take, RATE, { profile });
    const used = process.cpuUsage(before);
    nodeTimes.push((used.user + used.system) / 1e6);
  }

  const server = await serve({ '/bench/take.wav': input, '/bench/noise.xml': profilePath });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const chromiumTimes = await page.evaluate(async (runs) => {
      const { NoiseProfile, decodeWav, denoise } = await import('/lib/index.js');
      const { channels, sampleRate } = decodeWav(await (await fetch('/bench/take.wav')).arrayBuffer());
      const profile = NoiseProfile.fromXML(await (await fetch('/bench/noise.xml')).text());
      const times = [];
      for (let run = 0; run < runs; ++run) {
        const started = performance.now();
        denoise(channels, sampleRate, { profile });
        times.push((performance.now() - started) / 1000);
      }
      return times;
    }, RUNS);

    const audio = Number(seconds);
    const row = (name, time) => `| ${name} | ${time.toFixed(3)} s | ${(audio / time).toFixed(0)}x | ${(time / best(nativeTimes)).toFixed(2)} |`;
    console.log(`\n${seconds} s of stereo 48 kHz with a profile, CPU time, best of ${RUNS}:\n`);
    console.log('| engine | time | real time | times native |\n|---|---|---|---|');
    console.log(row('native (vazezav-render --jobs 1)', best(nativeTimes)));
    console.log(row(`WebAssembly in Node ${process.version}`, best(nodeTimes)));
    console.log(row(`WebAssembly in Chromium ${browser.version()}`, best(chromiumTimes)));

    // The page on a long recording (16-bit, to keep the file small).
    const long = noisyTake(RATE, 2, Number(pageMinutes) * 60, 1.5);
    const longPath = join(folder, 'long.wav');
    writeFileSync(longPath, encodeWav(long, RATE, { bits: 16 }));
    await page.setInputFiles('#open', longPath);
    await page.waitForFunction(() => document.getElementById('file-name').textContent.includes('Hz'), null, { timeout: 600000 });
    await page.click('#find-noise');
    await page.waitForFunction(() => document.getElementById('profile-status').textContent.startsWith('Noise profile'), null, { timeout: 600000 });
    const clicked = Date.now();
    await page.click('#clean');
    await page.waitForFunction(() => document.getElementById('clean-time').textContent.startsWith('Cleaned'), null, { timeout: 600000, polling: 100 });
    const pageSeconds = (Date.now() - clicked) / 1000;
    console.log(`\nThe page: ${pageMinutes} min of stereo 48 kHz cleaned in ${pageSeconds.toFixed(1)} s from the click on Clean ` +
      `(${(await page.locator("#clean-time").textContent()).replace(/\.$/, "")} in the Worker), the spectrogram drawn.`);
  } finally {
    await browser.close();
    server.close();
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
