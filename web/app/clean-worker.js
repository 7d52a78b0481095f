// Cleans a recording off the page's thread, reporting progress.
import { NoiseProfile, denoise } from '../lib/index.js';

self.onmessage = ({ data: { channels, rate, profile, amount, sensitivity, mode } }) => {
  try {
    const started = performance.now();
    const options = { amount, sensitivity, mode, onProgress: (fraction) => self.postMessage({ progress: fraction }) };
    if (profile !== null) options.profile = NoiseProfile.fromXML(profile);
    const cleaned = denoise(channels, rate, options);
    self.postMessage({ cleaned, seconds: (performance.now() - started) / 1000 }, cleaned.map((c) => c.buffer));
  } catch (error) {
    self.postMessage({ error: error.message });
  }
};
