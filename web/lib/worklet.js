// An AudioWorkletProcessor around a Denoiser, registered as "vazezav":
//   await context.audioWorklet.addModule(new URL('vazezav/worklet', import.meta.url));
//   const node = new AudioWorkletNode(context, 'vazezav', { outputChannelCount: [2],
//       processorOptions: { channels: 2, amount: 70, sensitivity: 40, mode: 'gate' } });
//   node.port.postMessage({ learn: true });                 // LEARN NOISE
//   node.port.postMessage({ amount: 80, sensitivity: 50 }); // or the AudioParams below
//   node.port.postMessage({ mode: 'smooth' });              // the gain rule: 'gate' or 'smooth'
//   node.port.postMessage({ bypass: true });
//   node.port.postMessage({ profile: xmlText });            // a saved profile
//   node.port.postMessage({ report: true });                // asks for the state:
//   node.port.onmessage = ({ data }) => data.levelDbfs;     // { learning, levelDbfs, profile }
// The AudioParams "amount", "sensitivity" and "bypass" (0 or 1) do the same.
// The mode has no AudioParam: it is a name, and nothing about it is to be
// automated; a message or processorOptions sets it.
// process() allocates nothing and posts nothing: the engine's memory is made
// once, and reports are made where messages are answered.
import { checkMode, checkOptions, checkPercent, checkSwitch, describe } from './checks.js';
import { Denoiser, NoiseProfile } from './index.js';

/** What a message may hold. */
const MESSAGE_FIELDS = ['learn', 'bypass', 'amount', 'sensitivity', 'mode', 'profile', 'report'];

/** Frames in a quantum, unless the context was made with another size. */
const RENDER_QUANTUM = 128;

export class VazezavProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [
      { name: 'amount', defaultValue: 70, minValue: 0, maxValue: 100, automationRate: 'k-rate' },
      { name: 'sensitivity', defaultValue: 40, minValue: 0, maxValue: 100, automationRate: 'k-rate' },
      { name: 'bypass', defaultValue: 0, minValue: 0, maxValue: 1, automationRate: 'k-rate' },
    ];
  }

  constructor(options) {
    super();
    const { channels = 2, amount = 70, sensitivity = 40, mode = 'gate' } = options?.processorOptions ?? {};
    this.denoiser = new Denoiser(sampleRate, channels, { amount, sensitivity, mode });
    this.channels = channels;
    this.inputs = Array.from({ length: channels }, () => null);
    this.outputs = Array.from({ length: channels }, () => null);
    this.sizeQuantum(RENDER_QUANTUM);
    this.settingsByMessage = false;
    this.bypassByMessage = false;
    this.followed = { amount: NaN, sensitivity: NaN };
    this.reportedProfile = null;
    this.port.onmessage = ({ data }) => this.receive(data);
  }

  /** Silence for a missing input and spares for missing outputs, one quantum
      long: made again only if the context renders in quanta of another size. */
  sizeQuantum(frames) {
    this.silence = new Float32Array(frames);
    this.spares = Array.from({ length: this.channels }, () => new Float32Array(frames));
  }

  /** Messages come between quanta, on the same thread as process(). A
      message is checked whole before any of it is applied: one that is
      refused changes nothing. */
  receive(message) {
    try {
      if (message === null || typeof message !== 'object' || Array.isArray(message))
        throw new TypeError(`a message must be an object, not ${describe(message)}`);
      const { learn, bypass, amount, sensitivity, mode, profile, report } = checkOptions(message, MESSAGE_FIELDS);
      for (const [name, value] of Object.entries({ learn, bypass, report })) if (value !== undefined) checkSwitch(value, name);
      for (const [name, value] of Object.entries({ amount, sensitivity })) if (value !== undefined) checkPercent(value, name);
      if (mode !== undefined) checkMode(mode);
      const newProfile = profile === undefined ? undefined : NoiseProfile.fromXML(profile);

      // The profile first: at another rate the Denoiser refuses it, and then
      // nothing else of the message may have been applied.
      if (newProfile !== undefined) this.denoiser.profile = newProfile;
      if (learn) this.denoiser.learn();
      if (bypass !== undefined) this.bypassByMessage = bypass;
      if (amount !== undefined) this.denoiser.amount = amount;
      if (sensitivity !== undefined) this.denoiser.sensitivity = sensitivity;
      if (amount !== undefined || sensitivity !== undefined) this.settingsByMessage = true;
      // Not tied to the AudioParams, so it leaves them followed.
      if (mode !== undefined) this.denoiser.mode = mode;
      if (report) this.sendReport();
    } catch (error) {
      this.port.postMessage({ error: error.message });
    }
  }

  process(inputs, outputs, parameters) {
    const input = inputs[0];
    const output = outputs[0];
    if (output.length === 0) return true;
    if (output[0].length !== this.silence.length) this.sizeQuantum(output[0].length);
    // A missing or mono input feeds the channels it lacks: silence, or its one
    // channel; outputs the node lacks go to spare arrays.
    for (let ch = 0; ch < this.channels; ++ch) {
      this.inputs[ch] = input[ch] ?? input[0] ?? this.silence;
      this.outputs[ch] = output[ch] ?? this.spares[ch];
    }
    if (!this.settingsByMessage) this.followParameters(parameters);
    this.denoiser.bypassed = this.bypassByMessage || parameters.bypass[0] >= 0.5;
    this.denoiser.processInto(this.inputs, this.outputs);
    // A mono denoiser feeding a stereo output: the one channel on both sides.
    for (let ch = this.channels; ch < output.length; ++ch) output[ch].set(this.outputs[this.channels - 1]);
    return true;
  }

  /** The AudioParams rule until a message sets the settings. */
  followParameters(parameters) {
    const amount = parameters.amount[0];
    const sensitivity = parameters.sensitivity[0];
    if (amount === this.followed.amount && sensitivity === this.followed.sensitivity) return;
    this.followed.amount = amount;
    this.followed.sensitivity = sensitivity;
    this.denoiser.amount = amount;
    this.denoiser.sensitivity = sensitivity;
  }

  /** Learning or not, the noise level of the profile in use (null before
      one), and the profile's XML when it is new since the last report. */
  sendReport() {
    const learning = this.denoiser.learning;
    const profile = learning ? null : this.denoiser.profile;
    const isNew = profile !== null && !profile.equals(this.reportedProfile);
    if (isNew) this.reportedProfile = profile;
    this.port.postMessage({ learning, levelDbfs: profile?.levelDbfs ?? null, profile: isNew ? profile.toXML() : null });
  }
}

registerProcessor('vazezav', VazezavProcessor);
