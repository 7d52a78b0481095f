// The page in a real browser: Debian's Chromium, headless, driven by
// playwright-core. The File view cleans a test file as the tool does; the
// Live view runs Chromium's fake microphone (a noise recording) through the
// worklet. Screenshots of both views go to docs/ when VAZEZAV_SCREENSHOTS=1.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { decodeWav, encodeWav } from '../lib/index.js';
import { CHROMIUM, CHROMIUM_ARGS, serve } from './serve.js';
import { firstDifference, noTool, noisyTake, render, scratchPath, toolPath } from '../test/tool.js';

const docs = fileURLToPath(new URL('../../docs/', import.meta.url));
const rate = 44100;
const take = noisyTake(rate, 2, 4, 2);
const microphone = scratchPath('microphone.wav');
// The fake microphone: twenty seconds of hiss alone, played once.
writeFileSync(microphone, encodeWav(noisyTake(rate, 1, 20, 20), rate, { bits: 16 }));

let server, browser, page;
const requested = [];
before(async () => {
  server = await serve();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      ...CHROMIUM_ARGS, '--autoplay-policy=no-user-gesture-required', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${microphone}%noloop`,
    ],
  });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1080, height: 900 } });
  await context.grantPermissions(['microphone'], { origin: `http://127.0.0.1:${server.address().port}` });
  page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  page.on('request', (request) => requested.push(request.url()));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForSelector('body[data-ready=true]');
});
after(async () => {
  await browser?.close();
  server?.close();
});

const message = () => page.locator('#message').textContent();

describe('the page in Chromium', () => {
  test('File view: open, find noise, clean, download; the WAV is the tool\'s --float output', { skip: noTool }, async () => {
    const input = scratchPath('take.wav');
    writeFileSync(input, encodeWav(take, rate));
    await page.setInputFiles('#open', input);
    await page.click('#find-noise');
    await page.waitForFunction(() => document.getElementById('profile-status').textContent.startsWith('Noise profile learned'));
    await page.click('#clean');
    await page.waitForFunction(() => document.getElementById('clean-time').textContent.startsWith('Cleaned'));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-float')]);
    const saved = scratchPath('page.wav');
    await download.saveAs(saved);
    const tool = render(take, rate, ['--noise', 'auto']);
    assert.equal(firstDifference(decodeWav(readFileSync(saved)).channels, tool.channels), -1);
    assert.equal(await page.locator('#message').isHidden(), true);
    if (process.env.VAZEZAV_SCREENSHOTS === '1') await page.screenshot({ path: join(docs, 'web-file-view.png'), fullPage: true });

    // The mode, chosen by its label from the keyboard, reaches the cleaning as --mode does the tool's.
    await page.locator('#file-view').getByLabel('MODE').focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.locator('#mode').inputValue(), 'smooth');
    await page.click('#clean');
    await page.waitForFunction(() => document.getElementById('clean-time').textContent.startsWith('Cleaned'));
    const [smoothDownload] = await Promise.all([page.waitForEvent('download'), page.click('#download-float')]);
    const smoothSaved = scratchPath('page-smooth.wav');
    await smoothDownload.saveAs(smoothSaved);
    const smooth = decodeWav(readFileSync(smoothSaved)).channels;
    assert.equal(firstDifference(smooth, render(take, rate, ['--noise', 'auto', '--mode', 'smooth']).channels), -1);
    assert.notEqual(firstDifference(smooth, tool.channels), -1);
    await page.locator('#mode').selectOption('gate');
  });

  test('FLAC, MP3 and Ogg (Vorbis, Opus) recordings open through the browser\'s decoder and clean', { skip: noTool }, async () => {
    // At 48 kHz, which Opus needs and the page decodes at.
    const wav = scratchPath('source.wav');
    writeFileSync(wav, encodeWav(noisyTake(48000, 2, 4, 2), 48000));
    for (const type of ['flac', 'mp3', 'ogg', 'opus']) {
      // The tool writes each format (without a profile the audio passes almost unchanged).
      const path = scratchPath(`take.${type}`);
      execFileSync(toolPath, [wav, path, '--quiet'], { stdio: 'pipe' });
      await page.setInputFiles('#open', path);
      await page.waitForFunction((name) => document.getElementById('file-name').textContent.startsWith(name), basename(path));
      // Decoded at the page's decoding rate: four seconds, give or take a codec's padding.
      const described = await page.locator('#file-name').textContent();
      assert.match(described, /stereo · 48000 Hz · (3\.9[5-9]|4\.0[0-5])\d* s$/, described);
      await page.click('#find-noise');
      await page.click('#clean');
      await page.waitForFunction(() => document.getElementById('clean-time').textContent.startsWith('Cleaned'));
    }
  });

  test('bad input gets a message on the page and changes nothing', async () => {
    const good = scratchPath('good.wav');
    writeFileSync(good, encodeWav(take, rate));
    await page.setInputFiles('#open', good);
    await page.waitForFunction((name) => document.getElementById('file-name').textContent.startsWith(name), basename(good));
    const before = await page.locator('#file-name').textContent();
    const fourChannels = encodeWav([take[0].subarray(0, 1000)], rate, { bits: 16 });
    new DataView(fourChannels.buffer).setUint16(22, 4, true);
    const cases = [
      ['#open', 'noise.mp3', new Uint8Array(2000).fill(7), /could not be decoded/],
      ['#open', 'surround.wav', fourChannels, /has 4 channels; only mono and stereo recordings can be cleaned/],
    ];
    const other = scratchPath('other-rate.xml');
    writeFileSync(other, `<NOISE_PROFILE sampleRate="48000" magnitudes="${'0.001 '.repeat(513)}"/>`);
    for (const [selector, name, bytes, expected] of cases) {
      const path = scratchPath(name);
      writeFileSync(path, bytes);
      await page.setInputFiles(selector, path);
      await page.waitForFunction(() => !document.getElementById('message').hidden);
      assert.match(await message(), expected);
      await page.evaluate(() => (document.getElementById('message').hidden = true));
    }
    await page.setInputFiles('#load-profile', other);
    await page.waitForFunction(() => !document.getElementById('message').hidden);
    assert.equal(await message(), 'the noise profile was learned at 48000 Hz but the recording is at 44100 Hz');
    // A selection shorter than learning needs.
    await page.evaluate(() => (document.getElementById('message').hidden = true));
    const box = await page.locator('#waveform').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 50);
    await page.mouse.up();
    await page.click('#learn');
    assert.match(await message(), /^the noise is 0\.\d+ s long; learning needs at least 1\.022 s/);
    assert.equal(await page.locator('#file-name').textContent(), before);

    // A profile that fits the open recording, then a recording at another rate: it opens, and the profile is set aside.
    const fitting = scratchPath('fitting.xml');
    writeFileSync(fitting, `<NOISE_PROFILE sampleRate="${rate}" magnitudes="${'0.001 '.repeat(513)}"/>`);
    await page.setInputFiles('#load-profile', fitting);
    await page.waitForFunction(() => document.getElementById('profile-status').textContent.includes('Hz'));
    const other48 = scratchPath('other-rate.wav');
    writeFileSync(other48, encodeWav(noisyTake(48000, 1, 2), 48000));
    await page.setInputFiles('#open', other48);
    await page.waitForFunction(() => !document.getElementById('message').hidden);
    assert.equal(await message(), 'the noise profile was learned at 44100 Hz but the recording is at 48000 Hz: learn the noise again or load another profile');
    assert.equal(await page.locator('#profile-status').textContent(), 'No profile');
  });

  test('Live view: after LEARN NOISE the noise coming out is at least 8 dB lower', async (t) => {
    await page.click('#tab-live');
    await page.click('#live-start');
    await page.waitForFunction(() => document.getElementById('live-start').textContent === 'MICROPHONE ON');
    // SENS 60 (through its slider) cuts this white hiss by about 13 dB where the default 40 cuts about 9.
    await page.locator('#live-sensitivity').fill('60');
    assert.equal(await page.locator('#live-sensitivity-value').textContent(), '60 %');
    await page.waitForTimeout(1000);
    const passed = await page.evaluate(() => window.vazezavPage.liveOutputLevel(1));
    await page.click('#live-learn');
    await page.waitForFunction(() => document.getElementById('live-status').textContent.startsWith('Noise profile learned'), null, { timeout: 10000 });
    await page.waitForTimeout(300);
    const cleaned = await page.evaluate(() => window.vazezavPage.liveOutputLevel(1));
    assert.ok(passed > -60, `the microphone's noise came through at ${passed.toFixed(1)} dBFS`);
    t.diagnostic(`noise out: ${passed.toFixed(1)} dBFS before LEARN NOISE, ${cleaned.toFixed(1)} dBFS after`);
    // Still the microphone's hiss, turned down, not the silence after the file has played out.
    assert.ok(cleaned > -100, `the cleaned output is at ${cleaned.toFixed(1)} dBFS`);
    assert.ok(passed - cleaned >= 8, `the noise came down by ${(passed - cleaned).toFixed(1)} dB (${passed.toFixed(1)} to ${cleaned.toFixed(1)} dBFS)`);

    // The smooth rule, chosen while the microphone runs, takes this hiss to another level.
    await page.locator('#live-view').getByLabel('MODE').selectOption('smooth');
    await page.waitForTimeout(300);
    const smooth = await page.evaluate(() => window.vazezavPage.liveOutputLevel(1));
    t.diagnostic(`with the smooth rule: ${smooth.toFixed(1)} dBFS`);
    assert.ok(smooth > -100 && passed - smooth >= 8, `the smooth rule let the noise out at ${smooth.toFixed(1)} dBFS`);
    assert.ok(Math.abs(smooth - cleaned) >= 1, `the two rules gave ${cleaned.toFixed(1)} and ${smooth.toFixed(1)} dBFS`);
    await page.locator('#live-mode').selectOption('gate');
    if (process.env.VAZEZAV_SCREENSHOTS === '1') await page.screenshot({ path: join(docs, 'web-live-view.png'), fullPage: true });
  });

  test('once loaded, the page opens and cleans without a network', async () => {
    await page.evaluate(() => window.vazezavPage.offlineReady);
    await page.context().setOffline(true);
    try {
      await page.reload();
      await page.waitForSelector('body[data-ready=true]');
      const input = scratchPath('offline.wav');
      writeFileSync(input, encodeWav(take, rate));
      await page.setInputFiles('#open', input);
      await page.click('#find-noise');
      await page.click('#clean');
      await page.waitForFunction(() => document.getElementById('clean-time').textContent.startsWith('Cleaned'));
    } finally {
      await page.context().setOffline(false);
    }
  });

  test('the page asked for nothing from elsewhere', () => {
    const origin = `http://127.0.0.1:${server.address().port}/`;
    assert.ok(requested.length > 0);
    assert.deepEqual(requested.filter((url) => !url.startsWith(origin) && !/^(blob|data):/.test(url)), []);
  });

  test('a refused microphone gets a message on the page', async () => {
    const context = await browser.newContext();
    const refused = await context.newPage();
    await refused.goto(page.url());
    await refused.waitForSelector('body[data-ready=true]');
    await refused.evaluate(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    });
    await refused.click('#tab-live');
    await refused.click('#live-start');
    await refused.waitForFunction(() => !document.getElementById('message').hidden);
    assert.match(await refused.locator('#message').textContent(), /^The microphone was refused/);
    await context.close();
  });
});
