// What users pass, checked before it reaches the engine: one clear line,
// TypeError for the wrong kind of value, RangeError for a wrong amount.

/** How a refused value is named in a message: short, never its whole contents. */
export function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return `an array of ${value.length}`;
  if (ArrayBuffer.isView(value)) return `a ${value.constructor.name}`;
  if (typeof value === 'object') return `a ${value.constructor?.name ?? 'object'}`;
  if (typeof value === 'string') return JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}…` : value);
  return String(value);
}

/** Audio as the engine takes it: an array of one or two Float32Arrays of one length. */
export function checkChannels(channels, what = 'audio') {
  if (!Array.isArray(channels))
    throw new TypeError(`${what} must be an array of one or two Float32Arrays (one per channel), not ${describe(channels)}`);
  channels.forEach((channel, index) => {
    if (!(channel instanceof Float32Array))
      throw new TypeError(`${what}[${index}] must be a Float32Array of samples, not ${describe(channel)}`);
    if (isDetached(channel))
      throw new TypeError(`${what}[${index}]'s memory has been transferred (to a worker?): its samples are gone`);
  });
  if (channels.length < 1 || channels.length > 2)
    throw new RangeError(`only mono and stereo audio can be processed (this has ${channels.length} channels)`);
  if (channels.length === 2 && channels[0].length !== channels[1].length)
    throw new RangeError(`${what}'s channels differ in length (${channels[0].length} and ${channels[1].length} samples)`);
  return channels;
}

/** A view whose buffer was transferred away reads as empty; only an empty view can be one. */
function isDetached(view) {
  if (view.length !== 0) return false;
  try {
    new Uint8Array(view.buffer, 0, 0);
    return false;
  } catch {
    return true;
  }
}

export function checkRate(rate) {
  if (typeof rate !== 'number')
    throw new TypeError(`the sample rate must be a number of hertz, not ${describe(rate)}`);
  return rate;
}

/** A setting in per cent, checked as given, as the tool checks the number typed. */
export function checkPercent(value, name) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number from 0 to 100, not ${describe(value)}`);
  if (!(value >= 0 && value <= 100)) throw new RangeError(`${name} must lie between 0 and 100, not ${value}`);
  return value;
}

/** The gain rules by name, as the tool's --mode takes them; the engine numbers them in this order. */
export const MODES = ['gate', 'smooth'];

export function checkMode(value) {
  if (typeof value !== 'string') throw new TypeError(`mode must be 'gate' or 'smooth', not ${describe(value)}`);
  if (!MODES.includes(value)) throw new RangeError(`mode must be 'gate' or 'smooth', not ${describe(value)}`);
  return value;
}

export function checkSwitch(value, name) {
  if (typeof value !== 'boolean') throw new TypeError(`${name} must be true or false, not ${describe(value)}`);
  return value;
}

/** The options object with only the names allowed, so that a typo is not silently ignored. */
export function checkOptions(options, allowed) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object' || Array.isArray(options))
    throw new TypeError(`the options must be an object, not ${describe(options)}`);
  for (const name of Object.keys(options))
    if (!allowed.includes(name)) throw new TypeError(`unknown option "${name}" (the options are ${allowed.join(', ')})`);
  return options;
}
