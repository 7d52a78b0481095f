// The WebAssembly engine, loaded once per global scope (page, Worker,
// AudioWorklet or Node), and the small helpers over its memory.
import loadEngine from './engine.js';

/** The module's exports; compiled synchronously, so ready on import. */
export const wasm = {};
loadEngine(wasm);

export const FFT_SIZE = wasm._vz_fft_size();
export const NUM_BINS = wasm._vz_num_bins();
export const HIGHEST_SAMPLE_RATE = wasm._vz_highest_sample_rate();
/** Frames handed to the engine at once; the output does not depend on it. */
export const BLOCK_FRAMES = 4096;

/** The engine's last refusal, as a RangeError. */
export function refusal() {
  return new RangeError(wasm.UTF8ToString(wasm._vz_last_error()));
}

/** Memory in the module that frees itself with its owner, or by free(). */
export class Allocation {
  constructor(bytes) {
    this.pointer = wasm._malloc(bytes);
    if (this.pointer === 0) throw new RangeError(`not enough memory for ${bytes} bytes of audio`);
    this.bytes = bytes;
  }

  /** A float view of it; made anew only when the memory has grown since. */
  floats() {
    if (this.view === undefined || this.view.buffer !== wasm.HEAPF32.buffer)
      this.view = new Float32Array(wasm.HEAPF32.buffer, this.pointer, this.bytes >> 2);
    return this.view;
  }

  free() {
    if (this.pointer !== 0) wasm._free(this.pointer);
    this.pointer = 0;
    this.view = undefined;
  }
}

/** Runs `work` with a scratch allocation of `bytes`, freed afterwards. */
export function withScratch(bytes, work) {
  const scratch = new Allocation(bytes);
  try {
    return work(scratch);
  } finally {
    scratch.free();
  }
}
