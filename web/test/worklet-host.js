// Just enough of an AudioWorkletGlobalScope to load lib/worklet.js in Node:
// the processor's base class with a message port, registerProcessor and
// sampleRate. Run on its own, it counts the garbage collections that
// process() causes (printed as JSON), so the test can see allocation.
import { PerformanceObserver } from 'node:perf_hooks';

export const registered = {};
globalThis.sampleRate = 48000;
globalThis.registerProcessor = (name, processor) => (registered[name] = processor);
globalThis.AudioWorkletProcessor = class {
  constructor() {
    this.port = { sent: [], postMessage: (message) => this.port.sent.push(message), onmessage: null };
  }
};

/** A processor as a node with these options makes it, with one stereo input and output. */
export async function makeProcessor(processorOptions) {
  await import('../lib/worklet.js');
  const processor = new registered.vazezav({ processorOptions });
  const quantum = () => [new Float32Array(128), new Float32Array(128)];
  const io = { inputs: [quantum()], outputs: [quantum()], parameters: { amount: new Float32Array([70]), sensitivity: new Float32Array([40]), bypass: new Float32Array([0]) } };
  io.send = (message) => processor.port.onmessage({ data: message });
  return { processor, io };
}

/** Garbage collections during `quanta` calls of `call`. */
async function collectionsDuring(quanta, call) {
  let count = 0;
  const observer = new PerformanceObserver((list) => (count += list.getEntries().length));
  observer.observe({ entryTypes: ['gc'] });
  for (let i = 0; i < quanta; ++i) call(i);
  await new Promise((resolve) => setTimeout(resolve, 50)); // the entries arrive asynchronously
  observer.disconnect();
  return count;
}

if (process.argv[2] === 'count-collections') {
  const { processor, io } = await makeProcessor({ channels: 2 });
  let seed = 1;
  for (const channel of io.inputs[0]) for (let i = 0; i < 128; ++i) channel[i] = ((seed = (seed * 69069 + 1) >>> 0) / 2 ** 32 - 0.5) * 0.1;
  const run = (i) => processor.process(io.inputs, io.outputs, io.parameters);
  // Compiled and settled, a learning pass included, so that no tier-up of
  // the code lands in the count.
  io.send({ learn: true });
  for (let i = 0; i < 20000; ++i) run(i);
  await new Promise((resolve) => setTimeout(resolve, 200));
  io.send({ learn: true });
  const processing = await collectionsDuring(50000, run);
  // The same loop with a small allocation per quantum: shows that the count sees one.
  const kept = [];
  const allocating = await collectionsDuring(20000, (i) => {
    run(i);
    kept[i & 1] = new Float32Array(64);
  });
  console.log(JSON.stringify({ processing, allocating }));
}
