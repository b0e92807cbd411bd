// Loads the protocol engine's module once: the main window asks for it once its first frame is
// drawn, and every device operation waits for that same load (or starts it) rather than failing
// while the module is still arriving. A load that failed is asked for again by the next caller.
type Engine = typeof import('./engine');

let engine: Engine | null = null;
let pending: Promise<Engine> | null = null;
let markLoaded: (m: Engine) => void = () => {};
const loaded = new Promise<Engine>((resolve) => (markLoaded = resolve));

function reason(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The engine's module; a failed load rejects with what went wrong, and a later call loads again. */
export function loadEngine(): Promise<Engine> {
  pending ??= import('./engine').then(
    (m) => {
      engine = m;
      markLoaded(m);
      return m;
    },
    (e: unknown) => {
      pending = null;
      throw new Error(`Failed to load the device protocol: ${reason(e)}`, { cause: e });
    },
  );
  return pending;
}

/** The module for code that runs only after a load has been awaited. */
export function loadedEngine(): Engine {
  if (!engine) throw new Error('The device protocol is not loaded');
  return engine;
}

// Settles once the module is in, loaded by whoever asks for it first; asks for nothing itself.
export function engineLoaded(): Promise<Engine> {
  return loaded;
}
