// Pictures of the audio: a min/max waveform and a spectrogram, in the
// plug-in window's colours.
const FFT = 1024;
/** The live spectrum's range, in the analyser's dB per bin (hiss spreads over thousands of bins). */
const SPECTRUM_DB = [-140, -20];
/** The spectrogram's colours span this range, in dB against a full-scale sine. */
const SPECTROGRAM_DB = [-120, -20];

/** An in-place radix-2 FFT of length FFT over real and imaginary parts. */
function fft(re, im) {
  for (let i = 1, j = 0; i < FFT; ++i) {
    let bit = FFT >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= FFT; size <<= 1) {
    const step = (-2 * Math.PI) / size;
    for (let start = 0; start < FFT; start += size)
      for (let k = 0; k < size / 2; ++k) {
        const c = Math.cos(step * k), s = Math.sin(step * k);
        const a = start + k, b = a + size / 2;
        const tr = re[b] * c - im[b] * s, ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr; im[b] = im[a] - ti;
        re[a] += tr; im[a] += ti;
      }
  }
}

/** Colour for a level from 0 (floor) to 1: background through ember and amber to pale gold. */
export function heat(t) {
  const stops = [[12, 12, 14], [138, 47, 28], [232, 178, 76], [243, 211, 138]];
  const x = Math.min(Math.max(t, 0), 1) * (stops.length - 1);
  const i = Math.min(Math.floor(x), stops.length - 2), f = x - i;
  return stops[i].map((v, k) => Math.round(v + (stops[i + 1][k] - v) * f));
}

/** The spectrogram of the audio's first channel (its sum, for stereo) across the canvas. */
export function drawSpectrogram(canvas, channels, rate) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  const image = context.createImageData(width, height);
  const re = new Float64Array(FFT), im = new Float64Array(FFT);
  const frames = channels[0].length;
  const topBin = Math.min(FFT / 2, Math.round((16000 / rate) * FFT));
  for (let x = 0; x < width; ++x) {
    const start = Math.floor(((frames - FFT) * x) / width);
    for (let n = 0; n < FFT; ++n) {
      const window = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / (FFT - 1));
      let v = 0;
      for (const channel of channels) v += channel[start + n] ?? 0;
      re[n] = (v / channels.length) * window;
      im[n] = 0;
    }
    fft(re, im);
    for (let y = 0; y < height; ++y) {
      const bin = Math.max(1, Math.round(topBin * (1 - y / height)));
      const level = 10 * Math.log10((re[bin] ** 2 + im[bin] ** 2) / (FFT * FFT / 16) + 1e-20);
      const [r, g, b] = heat((level - SPECTROGRAM_DB[0]) / (SPECTROGRAM_DB[1] - SPECTROGRAM_DB[0]));
      const at = (y * width + x) * 4;
      image.data.set([r, g, b, 255], at);
    }
  }
  context.putImageData(image, 0, 0);
}

/** Min/max waveform with the selection shaded. */
export function drawWaveform(canvas, channels, selection) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.fillStyle = '#141417';
  context.fillRect(0, 0, width, height);
  const frames = channels[0].length;
  if (selection) {
    context.fillStyle = 'rgba(55, 185, 168, 0.3)';
    context.fillRect((selection[0] / frames) * width, 0, ((selection[1] - selection[0]) / frames) * width, height);
  }
  context.strokeStyle = '#e8b24c';
  context.beginPath();
  const perColumn = Math.max(1, Math.floor(frames / width));
  for (let x = 0; x < width; ++x) {
    let low = 0, high = 0;
    const from = Math.floor((frames * x) / width);
    for (const channel of channels)
      for (let i = from; i < from + perColumn && i < frames; ++i) {
        if (channel[i] < low) low = channel[i];
        if (channel[i] > high) high = channel[i];
      }
    context.moveTo(x + 0.5, height / 2 - high * (height / 2));
    context.lineTo(x + 0.5, height / 2 - low * (height / 2) + 1);
  }
  context.stroke();
}

/** A live spectrum from an AnalyserNode, as the plug-in window draws its output. */
export function drawSpectrum(canvas, analyser, bins) {
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  analyser.getFloatFrequencyData(bins);
  context.fillStyle = '#141417';
  context.fillRect(0, 0, width, height);
  context.strokeStyle = '#26262b';
  const [floor, top] = SPECTRUM_DB;
  const yOf = (db) => ((top - Math.min(Math.max(db, floor), top)) / (top - floor)) * height;
  for (let db = top - 20; db > floor; db -= 20) {
    const y = yOf(db);
    context.beginPath(); context.moveTo(0, y); context.lineTo(width, y); context.stroke();
  }
  const gradient = context.createLinearGradient(0, 0, 0, height);
  gradient.addColorStop(0, 'rgba(243, 211, 138, 0.9)');
  gradient.addColorStop(1, 'rgba(201, 146, 47, 0.15)');
  context.fillStyle = gradient;
  context.beginPath();
  context.moveTo(0, height);
  const nyquist = analyser.context.sampleRate / 2;
  for (let x = 0; x < width; ++x) {
    const hz = 20 * Math.pow(1000, x / width); // 20 Hz to 20 kHz, logarithmic
    const bin = Math.min(bins.length - 1, Math.round((hz / nyquist) * bins.length));
    context.lineTo(x, yOf(bins[bin]));
  }
  context.lineTo(width, height);
  context.fill();
}
