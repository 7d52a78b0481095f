// The page: a File view that cleans a recording, and a Live view that runs
// the microphone through the engine's AudioWorklet. Everything stays here.
import { NoiseProfile, decodeWav, encodeWav, findNoise, learnProfile } from '../lib/index.js';
import { drawSpectrogram, drawSpectrum, drawWaveform } from './spectrum.js';

const $ = (id) => document.getElementById(id);
/** Rate used to decode formats other than WAV (the browser resamples them to it). */
const DECODE_RATE = 48000;
/** A profile file is a few kilobytes; anything much larger is not one. */
const LARGEST_PROFILE_FILE = 1 << 20;

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = text === null;
}

/** Runs a user's action; a refusal becomes the page's message and changes nothing. */
function guarded(action) {
  return async (...args) => {
    try {
      showMessage(null);
      await action(...args);
    } catch (error) {
      showMessage(error.message);
    }
  };
}

function download(bytes, name, type) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

const seconds = (frames, rate) => `${(frames / rate).toFixed(3)} s`;

// -----------------------------------------------------------------------------
// File view

const file = { name: '', rate: 0, channels: null, cleaned: null, selection: null, profile: null };

async function decode(chosen) {
  const bytes = new Uint8Array(await chosen.arrayBuffer());
  // WAV is read here, sample for sample at its own rate; the rest (and WAV
  // encodings read here not) by the browser, at DECODE_RATE.
  try {
    const { channels, sampleRate } = decodeWav(bytes);
    return { channels, rate: sampleRate };
  } catch {
    const context = new OfflineAudioContext(1, 1, DECODE_RATE);
    try {
      const buffer = await context.decodeAudioData(bytes.buffer);
      return { channels: Array.from({ length: buffer.numberOfChannels }, (_, ch) => buffer.getChannelData(ch)), rate: buffer.sampleRate };
    } catch {
      throw new Error(`"${chosen.name}" could not be decoded: this browser does not read it as audio`);
    }
  }
}

async function openFile(chosen) {
  const { channels, rate } = await decode(chosen);
  if (channels.length > 2)
    throw new Error(`"${chosen.name}" has ${channels.length} channels; only mono and stereo recordings can be cleaned`);
  if (channels[0].length === 0) throw new Error(`"${chosen.name}" holds no audio`);
  stopPlaying();
  Object.assign(file, { name: chosen.name, rate, channels, cleaned: null, selection: null });
  const setAside = file.profile !== null && !file.profile.fitsRate(rate) ? file.profile : null;
  if (setAside !== null) setProfile(null);
  $('file-name').textContent = `${chosen.name} · ${channels.length === 1 ? 'mono' : 'stereo'} · ${rate} Hz · ${seconds(channels[0].length, rate)}`;
  drawWaveform($('waveform'), channels, null);
  drawSpectrogram($('before'), channels, rate);
  $('after').getContext('2d').clearRect(0, 0, $('after').width, $('after').height);
  $('clean-time').textContent = '';
  $('selection').textContent = '';
  updateButtons();
  // The recording opens; the profile, which would mean other frequencies, does not stay.
  if (setAside !== null)
    showMessage(`the noise profile was learned at ${setAside.sampleRate} Hz but the recording is at ${rate} Hz: learn the noise again or load another profile`);
}

function setSelection(selection) {
  file.selection = selection;
  drawWaveform($('waveform'), file.channels, selection);
  $('selection').textContent = selection ? `Selected ${seconds(selection[0], file.rate)} to ${seconds(selection[1], file.rate)}.` : '';
  updateButtons();
}

function setProfile(profile) {
  file.profile = profile;
  $('profile-status').textContent =
    profile === null ? 'No profile' : `Noise profile learned · ${formatLevel(profile.levelDbfs)} · ${profile.sampleRate} Hz`;
  updateButtons();
}

function formatLevel(level) {
  return Number.isFinite(level) ? `${Math.round(level)} dBFS`.replace('-', '\u2212') : 'silence';
}

function updateButtons() {
  const loaded = file.channels !== null;
  $('find-noise').disabled = !loaded;
  $('learn').disabled = !loaded || file.selection === null;
  $('save-profile').disabled = file.profile === null;
  $('clean').disabled = !loaded;
  $('play').disabled = !loaded;
  for (const id of ['listen-cleaned', 'download-float', 'download-16']) $(id).disabled = file.cleaned === null;
}

function learnFromSelection() {
  const [start, end] = file.selection;
  setProfile(learnProfile(file.channels.map((c) => c.subarray(start, end)), file.rate));
}

function findNoiseAndLearn() {
  const [start, end] = findNoise(file.channels, file.rate);
  setSelection([Math.round(start * file.rate), Math.round(end * file.rate)]);
  learnFromSelection();
}

async function loadProfile(chosen) {
  if (chosen.size > LARGEST_PROFILE_FILE) throw new Error(`"${chosen.name}" is not a noise profile (too large)`);
  const profile = NoiseProfile.fromXML(await chosen.text());
  if (file.channels !== null && !profile.fitsRate(file.rate))
    throw new Error(`the noise profile was learned at ${profile.sampleRate} Hz but the recording is at ${file.rate} Hz`);
  setProfile(profile);
}

function clean() {
  const worker = new Worker(new URL('./clean-worker.js', import.meta.url), { type: 'module' });
  $('progress').hidden = false;
  $('progress').value = 0;
  $('clean').disabled = true;
  $('clean-time').textContent = 'Cleaning…';
  const finished = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      if (data.progress !== undefined) $('progress').value = data.progress;
      else if (data.error !== undefined) reject(new Error(data.error));
      else resolve(data);
    };
    worker.onerror = (event) => reject(new Error(event.message || 'the cleaning worker failed'));
  });
  worker.postMessage({
    channels: file.channels,
    rate: file.rate,
    profile: file.profile?.toXML() ?? null,
    amount: Number($('amount').value),
    sensitivity: Number($('sensitivity').value),
    mode: $('mode').value,
  });
  const cleaning = file.channels;
  return finished
    .then(({ cleaned, seconds: took }) => {
      if (file.channels !== cleaning) return; // another recording was opened meanwhile
      file.cleaned = cleaned;
      $('clean-time').textContent = `Cleaned ${seconds(cleaned[0].length, file.rate)} in ${took.toFixed(2)} s.`;
      drawSpectrogram($('after'), cleaned, file.rate);
    })
    .catch((error) => {
      $('clean-time').textContent = '';
      throw error;
    })
    .finally(() => {
      worker.terminate();
      $('progress').hidden = true;
      updateButtons();
    });
}

// Listening: both versions play in step; the switch moves between them.
let player = null;

function stopPlaying() {
  player?.context.close();
  player = null;
  $('play').textContent = 'Play';
}

function play() {
  if (player !== null) return stopPlaying();
  const context = new AudioContext({ sampleRate: file.rate });
  const gains = [file.channels, file.cleaned ?? file.channels].map((channels) => {
    const buffer = context.createBuffer(channels.length, channels[0].length, file.rate);
    channels.forEach((c, ch) => buffer.copyToChannel(c, ch));
    const source = new AudioBufferSourceNode(context, { buffer });
    const gain = new GainNode(context, { gain: 0 });
    source.connect(gain).connect(context.destination);
    source.start();
    source.onended = () => player?.context === context && stopPlaying();
    return gain;
  });
  player = { context, gains };
  listen();
  $('play').textContent = 'Stop';
}

function listen() {
  if (player === null) return;
  const cleaned = $('listen-cleaned').checked;
  player.gains[0].gain.value = cleaned ? 0 : 1;
  player.gains[1].gain.value = cleaned ? 1 : 0;
}

function baseName() {
  return file.name.replace(/\.[^.]*$/, '') || 'recording';
}

function pointerFrame(event) {
  const box = $('waveform').getBoundingClientRect();
  const x = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
  return Math.round(x * file.channels[0].length);
}

let dragFrom = null;
$('waveform').addEventListener('pointerdown', (event) => {
  if (file.channels === null) return;
  dragFrom = pointerFrame(event);
  $('waveform').setPointerCapture(event.pointerId);
});
$('waveform').addEventListener('pointermove', (event) => {
  if (dragFrom === null) return;
  const to = pointerFrame(event);
  setSelection([Math.min(dragFrom, to), Math.max(dragFrom, to)]);
});
$('waveform').addEventListener('pointerup', () => (dragFrom = null));

$('open').addEventListener('change', guarded(async (event) => event.target.files[0] && openFile(event.target.files[0])));
$('find-noise').addEventListener('click', guarded(findNoiseAndLearn));
$('learn').addEventListener('click', guarded(learnFromSelection));
$('load-profile').addEventListener('change', guarded(async (event) => event.target.files[0] && loadProfile(event.target.files[0])));
$('save-profile').addEventListener('click', guarded(() => download(file.profile.toXML(), `${baseName()}-noise.xml`, 'text/xml')));
$('clean').addEventListener('click', guarded(clean));
$('play').addEventListener('click', guarded(play));
$('listen-cleaned').addEventListener('change', listen);
$('download-float').addEventListener('click', guarded(() => download(encodeWav(file.cleaned, file.rate), `${baseName()}-clean.wav`, 'audio/wav')));
$('download-16').addEventListener('click', guarded(() => download(encodeWav(file.cleaned, file.rate, { bits: 16 }), `${baseName()}-clean-16.wav`, 'audio/wav')));
for (const id of ['amount', 'sensitivity']) $(id).addEventListener('input', () => ($(`${id}-value`).textContent = $(id).value));

// -----------------------------------------------------------------------------
// Live view

const live = { context: null, node: null, analyser: null, bypassed: false };

async function startLive() {
  $('live-start').disabled = true;
  try {
    await openMicrophone();
  } catch (error) {
    $('live-start').disabled = false;
    throw error;
  }
}

async function openMicrophone() {
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (error) {
    throw new Error(
      error.name === 'NotAllowedError'
        ? 'The microphone was refused: allow this page to use it (the address bar\'s site settings) and press START again'
        : `The microphone could not be opened (${error.message})`,
    );
  }
  const context = new AudioContext();
  await context.audioWorklet.addModule(new URL('../lib/worklet.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'vazezav', {
    outputChannelCount: [2],
    processorOptions: {
      channels: 2,
      amount: Number($('live-amount').value),
      sensitivity: Number($('live-sensitivity').value),
      mode: $('live-mode').value,
    },
  });
  const analyser = new AnalyserNode(context, { fftSize: 4096, smoothingTimeConstant: 0.7 });
  context.createMediaStreamSource(stream).connect(node).connect(analyser).connect(context.destination);
  node.port.onmessage = ({ data }) => showLiveReport(data);
  node.onprocessorerror = () => showMessage('The noise reducer stopped in the audio thread; reload the page to start it again');
  Object.assign(live, { context, node, analyser });
  node.port.postMessage({ amount: Number($('live-amount').value), sensitivity: Number($('live-sensitivity').value) });
  setInterval(() => node.port.postMessage({ report: true }), 250);
  const bins = new Float32Array(analyser.frequencyBinCount);
  const frame = () => {
    drawSpectrum($('spectrum'), analyser, bins);
    requestAnimationFrame(frame);
  };
  frame();
  $('live-start').textContent = 'MICROPHONE ON';
  $('live-learn').disabled = false;
  $('live-bypass').disabled = false;
}

function showLiveReport({ learning, levelDbfs, error }) {
  const status = $('live-status');
  if (error) return showMessage(error);
  $('live-learn').classList.toggle('active', learning);
  if (learning) {
    status.textContent = 'LEARNING NOISE PROFILE\u2026';
    status.style.color = 'var(--accent-bright)';
  } else if (levelDbfs !== null) {
    status.textContent = `Noise profile learned \u00b7 ${formatLevel(levelDbfs)}`;
    status.style.color = 'var(--text-dim)';
  }
}

$('live-start').addEventListener('click', guarded(startLive));
$('live-learn').addEventListener('click', () => live.node?.port.postMessage({ learn: true, report: true }));
$('live-bypass').addEventListener('click', () => {
  live.bypassed = !live.bypassed;
  $('live-bypass').classList.toggle('on', live.bypassed);
  live.node?.port.postMessage({ bypass: live.bypassed });
});
for (const id of ['amount', 'sensitivity'])
  $(`live-${id}`).addEventListener('input', () => {
    $(`live-${id}-value`).textContent = `${$(`live-${id}`).value} %`;
    live.node?.port.postMessage({ [id]: Number($(`live-${id}`).value) });
  });
$('live-mode').addEventListener('change', () => live.node?.port.postMessage({ mode: $('live-mode').value }));

// -----------------------------------------------------------------------------
// Views

function showView(name) {
  $('file-view').hidden = name !== 'file';
  $('live-view').hidden = name !== 'live';
  $('tab-file').classList.toggle('active', name === 'file');
  $('tab-live').classList.toggle('active', name === 'live');
}
$('tab-file').addEventListener('click', () => showView('file'));
$('tab-live').addEventListener('click', () => showView('live'));

/** The live output's RMS level in dBFS over the next `duration` seconds (read by the browser test). */
async function liveOutputLevel(duration) {
  const samples = new Float32Array(live.analyser.fftSize);
  let sum = 0, count = 0;
  const end = performance.now() + duration * 1000;
  while (performance.now() < end) {
    live.analyser.getFloatTimeDomainData(samples);
    for (const v of samples) sum += v * v;
    count += samples.length;
    await new Promise((resolve) => setTimeout(resolve, (live.analyser.fftSize / live.context.sampleRate) * 1000));
  }
  return 10 * Math.log10(sum / count + 1e-30);
}

// Kept for use without a network (service workers need https or localhost).
const offlineReady = 'serviceWorker' in navigator
  ? navigator.serviceWorker.register(new URL('../sw.js', import.meta.url)).then(() => navigator.serviceWorker.ready).catch(() => null)
  : Promise.resolve(null);

window.vazezavPage = { file, live, liveOutputLevel, offlineReady };
document.body.dataset.ready = 'true';
