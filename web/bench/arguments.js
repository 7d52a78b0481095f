// The benchmarks' command line: the tool's path first, then numbers.
import { accessSync, constants } from 'node:fs';

/** process.argv's arguments, the first an executable vazezav-render; else a usage line and exit 2. */
export function toolAndArguments(usage) {
  const [tool, ...rest] = process.argv.slice(2);
  if (!tool) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  try {
    accessSync(tool, constants.X_OK);
  } catch {
    console.error(`${tool} is not an executable vazezav-render (build it, or pass its path)`);
    process.exit(2);
  }
  return [tool, ...rest];
}
