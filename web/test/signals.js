// Test audio and a bit-for-bit comparison, shared by the tests and the benchmark.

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
