// Loads the protocol engine's module once. A session awaits it before it connects or writes; the
// main window also loads it once its first frame is drawn, so that the synchronous uses (a save's
// command preview) find it there.
type Engine = typeof import('./engine');

let engine: Engine | null = null;
let pending: Promise<Engine> | null = null;
let markLoaded: (m: Engine) => void = () => {};
const loaded = new Promise<Engine>((resolve) => (markLoaded = resolve));

export function loadEngine(): Promise<Engine> {
  pending ??= import('./engine').then(
    (m) => {
      engine = m;
      markLoaded(m);
      return m;
    },
    (e: unknown) => {
      pending = null;
      throw e;
    },
  );
  return pending;
}

export function loadedEngine(): Engine {
  if (!engine) throw new Error('The device protocol is still loading');
  return engine;
}

// Settles once the module is in, loaded by whoever asks for it first; asks for nothing itself.
export function engineLoaded(): Promise<Engine> {
  return loaded;
}
